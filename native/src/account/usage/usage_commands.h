#pragma once
// The usage figures of the signed-in user: get_usage_data hands the UI the
// cached usage object (it never fetches), refresh_usage_data fetches a
// fresh one, caches it, sends "usage:updated" with it to every window and
// answers it.
//
// Replies of a refresh:
//   a usage object (2xx, a JSON object)   cached, sent, answered
//   no figures (no token, 404, an empty
//   or non-object 2xx body, or the
//   backend's own unavailable object)     {"allowed":false,"reason":"usage_unavailable"},
//                                         answered only: the cache keeps
//                                         the last real figures
//   the session expired (401, or a body
//   with "reason":"expired" or the code
//   UNAUTHORIZED)                         the error kSessionExpiredText, on
//                                         which the UI signs out
//   not sent / not JSON / other refusals  the client's text / the decoding
//                                         text / the backend error text

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/dispatch.h"
#include "shell/command_params.h"
#include "core/result.h"
#include "account/usage/usage_cache.h"

namespace kiru::usage {

// The backend's usage request: GET with the bearer token, answered with the
// user's usage object (quota, tokens, quotas, listen figures). 404 means the
// backend has no figures for this user.
inline constexpr std::string_view kUsagePath = "/api/usage";
inline constexpr std::chrono::milliseconds kUsageRequestLimit{10000};

inline constexpr std::string_view kUsageUpdatedEvent = "usage:updated";
inline constexpr std::string_view kUnavailableReason = "usage_unavailable";
// The error of an expired session; the UI looks for "reason":"expired" in it.
inline constexpr std::string_view kSessionExpiredText =
    R"({"reason":"expired","message":"Your session has expired. Please sign in again."})";

// {"allowed": false, "reason": "usage_unavailable"}
nlohmann::ordered_json usage_unavailable();

struct UsageOptions {
  std::chrono::milliseconds request_limit = kUsageRequestLimit;
};

// A copy of the cached usage object, or null; a poisoned lock answers its text.
Result<nlohmann::ordered_json> get_usage_data(UsageCache& cache);

// Fetches the usage object for the token, stores it in the cache, sends
// "usage:updated" to every window, answers it (see the table above).
boost::asio::awaitable<Result<nlohmann::ordered_json>> refresh_usage(UsageCache& cache, commands::EventEmitter events,
                                                                     std::optional<std::string> token);
boost::asio::awaitable<Result<nlohmann::ordered_json>> refresh_usage(UsageCache& cache, commands::EventEmitter events,
                                                                     std::optional<std::string> token,
                                                                     UsageOptions options);

// ---- Commands -----------------------------------------------------------------

// The usage request's limit: a UsageOptions in the host's state (tests
// shorten it there), else the standard one.
struct UsageOptionsParam {
  using value_type = UsageOptions;
  Result<UsageOptions> read(const commands::Call& call) const {
    if (auto options = call.host.state ? call.host.state->get<UsageOptions>() : nullptr) return *options;
    return UsageOptions{};
  }
};
constexpr UsageOptionsParam usage_options() { return {}; }

boost::asio::awaitable<Result<nlohmann::ordered_json>> refresh_usage_data(std::shared_ptr<UsageCache> cache,
                                                                          commands::EventEmitter events,
                                                                          std::optional<std::string> token,
                                                                          UsageOptions options);

constexpr auto usage_commands() {
  using commands::command;
  using commands::Mode;
  return commands::rows(
      command<"get_usage_data", Mode::Sync>(get_usage_data, commands::state<UsageCache>("state")),
      command<"refresh_usage_data", Mode::Async>(refresh_usage_data, commands::state<UsageCache>("state"),
                                                 commands::app_events(),
                                                 commands::arg<std::optional<std::string>>("token"), usage_options()));
}

}  // namespace kiru::usage
