#pragma once
// Where the speech provider's realtime websocket is: wss to the build's
// KIRU_REALTIME_HOST on port 443, path "/v1/realtime?model=gpt-realtime-mini".
// An origin ("scheme://host[:port]") may replace scheme, host and port: the
// KIRU_REALTIME_URL_DEV variable in a build with the development overrides,
// or a RealtimeOrigin a host registers (tests). Plain ws is accepted only to
// a loopback address, so audio and the client secret never cross a network
// in clear.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiru::realtime {

inline constexpr std::string_view kRealtimeUrlVariable = "KIRU_REALTIME_URL_DEV";
inline constexpr std::string_view kRealtimeModel = "gpt-realtime-mini";
inline constexpr std::string_view kRealtimeTarget = "/v1/realtime?model=gpt-realtime-mini";

struct RealtimeEndpoint {
  bool tls = true;
  std::string host;
  std::string port = "443";
  std::string target = std::string(kRealtimeTarget);
  bool operator==(const RealtimeEndpoint&) const = default;
};

// A replacement origin in the host's state (tests point the session at a
// local server with it).
struct RealtimeOrigin {
  std::string origin;
};

// The built-in endpoint.
RealtimeEndpoint default_realtime_endpoint();

// The endpoint for `origin`; an error text for a malformed origin or plain
// ws to anything but a loopback address.
Result<RealtimeEndpoint> endpoint_for_origin(std::string_view origin);

// The development variable's origin, when the build honours it and it is set.
std::optional<std::string> realtime_origin_override();

}  // namespace kiru::realtime
