/*
 * Converts clock readings into the millisecond counts that records store.
 */
#include "lib/notes/ids_and_time.h"

#include <array>

#include <fmt/format.h>

#include "lib/commands/errors.h"

namespace kiru::notes {

Result<std::int64_t> unix_millis(std::chrono::system_clock::time_point at) {
  const auto since_epoch = at.time_since_epoch();
  // Tested before the cast, which truncates toward zero: half a millisecond before 1970 would
  // otherwise pass as 0.
  if (since_epoch < decltype(since_epoch)::zero()) return error(std::string(kClockBeforeEpoch));
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace kiru::notes
