#pragma once
// Wall-clock instants as the stores and records keep them: whole
// milliseconds since 1970. A clock that reads a time before 1970 is an error
// with its own text, never a negative stamp.

#include <chrono>
#include <cstdint>
#include <limits>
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

inline constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// The stamp `days` days before `now_ms`: now − days × one day, each step
// saturating at the limits of int64 in the direction it went (a day count
// too large either way is the earliest or the latest instant, never a wrap).
inline std::int64_t cutoff_for(std::int64_t now_ms, std::int64_t days) {
  std::int64_t span = 0;
  if (__builtin_mul_overflow(days, kMillisecondsPerDay, &span))
    span = days < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now_ms, span, &cutoff))
    cutoff = span < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return cutoff;
}

}  // namespace kiru::unix_time
