#pragma once
// Optional time limits on a streamed reply's body, counted from each wait's
// start: the first piece must come within `before_first_data`, every later
// one within `between_data`. No StreamTimeouts at all means no limit.

#include <chrono>
#include <string_view>

namespace kiru::stream_timeout {

struct StreamTimeouts {
  std::chrono::milliseconds before_first_data;
  std::chrono::milliseconds between_data;
};

// A wait that ran past its limit; {} is the limit in seconds.
inline constexpr std::string_view kNoDataTimedOut = "Response timed out: no data received for {}s";

// The streamed vision chat's limits.
inline constexpr StreamTimeouts kVisionStreamTimeouts{std::chrono::seconds(45), std::chrono::seconds(30)};

}  // namespace kiru::stream_timeout
