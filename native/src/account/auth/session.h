#pragma once
// The session at the backend: trading a session token for a fresh one
// (refresh_token) and asking who a token belongs to (validate_token, and
// fetch_session_user for the modules that need the signed-in user). Each
// call builds its own HTTP client and shares nothing; the token is never
// logged, and a refreshed token is answered, not stored.

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/dispatch.h"
#include "core/result.h"

namespace kiru::auth {

inline constexpr std::string_view kRefreshPath = "/api/auth/electron/refresh";
inline constexpr std::string_view kSessionPath = "/api/auth/get-session";
// The session request, reply body included.
inline constexpr std::chrono::milliseconds kSessionRequestLimit{10000};

// Texts of this module.
inline constexpr std::string_view kRefreshFailedPrefix = "Token refresh failed: ";
inline constexpr std::string_view kValidationFailedPrefix = "Token validation failed: ";
inline constexpr std::string_view kNoTokenInRefresh = "No token in refresh response";


// The API base with every trailing "/" removed: the refresh request's Origin
// (its Referer is this followed by one "/").
std::string refresh_origin(std::string_view api_base);

// The new token of a refresh reply: "/session/token" when present, else the
// top-level "token"; the first present decides and must be a text.
Result<std::string> token_from_refresh_reply(const nlohmann::ordered_json& reply);

// The user of a session reply: the first present of "user", "/data/user",
// "/session/user", whatever its type (null included); else the whole reply.
nlohmann::ordered_json user_from_session_reply(const nlohmann::ordered_json& reply);

struct SessionOptions {
  std::chrono::milliseconds session_limit = kSessionRequestLimit;
};

// POST api base + "/api/auth/electron/refresh" {"token": token}, no time
// limit. The new token, or the client's text / "Token refresh failed: {status}"
// / the decoding text / "No token in refresh response".
boost::asio::awaitable<Result<std::string>> refresh_session_token(std::string token);

// GET api base + "/api/auth/get-session" with the bearer token, the whole
// request limited to 10 s. The user, or the client's text (time-out
// included) / "Token validation failed: {status}" / the decoding text.
boost::asio::awaitable<Result<nlohmann::ordered_json>> fetch_session_user(std::string token);
boost::asio::awaitable<Result<nlohmann::ordered_json>> fetch_session_user(std::string token, SessionOptions options);

// ---- Commands -----------------------------------------------------------------

// The session request's limit: a SessionOptions in the host's state (tests
// shorten it there), else the standard one.
struct SessionOptionsParam {
  using value_type = SessionOptions;
  Result<SessionOptions> read(const commands::Call& call) const {
    if (auto options = call.host.state ? call.host.state->get<SessionOptions>() : nullptr) return *options;
    return SessionOptions{};
  }
};
constexpr SessionOptionsParam session_options() { return {}; }

boost::asio::awaitable<Result<std::string>> refresh_token(std::string token);
boost::asio::awaitable<Result<nlohmann::ordered_json>> validate_token(std::string token, SessionOptions options);

constexpr auto session_commands() {
  using commands::command;
  using commands::Mode;
  return commands::rows(
      command<"refresh_token", Mode::Async>(refresh_token, commands::arg<std::string>("token")),
      command<"validate_token", Mode::Async>(validate_token, commands::arg<std::string>("token"), session_options()));
}

}  // namespace kiru::auth
