#pragma once
// Wall-clock instants as the stores and records keep them: whole
// milliseconds since 1970. A clock that reads a time before 1970 is an error
// with its own text, never a negative stamp.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiru::unix_time {

inline constexpr std::string_view kClockBeforeEpoch = "second time provided was later than self";

// Seconds × 1000 plus the milliseconds of the rest, rounded down.
inline Result<std::int64_t> unix_millis(std::chrono::system_clock::time_point at) {
  const auto since_epoch = at.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return error(std::string(kClockBeforeEpoch));
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

inline Result<std::int64_t> now_millis() { return unix_millis(std::chrono::system_clock::now()); }

}  // namespace kiru::unix_time
