/*
 * Sends a session token to the backend, either to trade it for a new one or to learn whose it is,
 * and picks the answer out of the JSON reply. Both requests take the same path: send, check the
 * status, decode the body, then hand it to a reply reader that accepts several layouts. The first
 * step that fails ends the call with its error text. The command functions at the end only forward
 * to these requests.
 */
#include "account/auth/session.h"

#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "net/api_base.h"
#include "net/error_text.h"
#include "net/http_client.h"
#include "net/json_body.h"

namespace kiru::auth {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

std::string refresh_origin(std::string_view api_base) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  return std::string(api_base);
}

namespace {

// The member `key` of `value` when `value` is an object holding it.
const Json* member(const Json& value, std::string_view key) {
  // The result points into `value` and must not outlive it. A member holding JSON null still gives
  // a non-null pointer, so callers can tell it from an absent one.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The value at "/<outer>/<inner>", when every step is an object member.
const Json* nested(const Json& value, std::string_view outer, std::string_view inner) {
  const Json* first = member(value, outer);
  return first ? member(*first, inner) : nullptr;
}

}  // namespace

Result<std::string> token_from_refresh_reply(const Json& reply) {
  // The fallback depends on presence, not type: {"session":{"token":null},"token":"x"} is an
  // error, not "x".
  const Json* token = nested(reply, "session", "token");
  if (!token) token = member(reply, "token");
  if (!token || !token->is_string()) return error(std::string(kNoTokenInRefresh));
  return token->get<std::string>();
}

// Answers a copy, because the callers' decoded reply ends with their coroutine. There is no
// failure case: a reply without a user at the three places comes back whole, and {"user":null}
// gives null.
Json user_from_session_reply(const Json& reply) {
  if (const Json* user = member(reply, "user")) return *user;
  if (const Json* user = nested(reply, "data", "user")) return *user;
  if (const Json* user = nested(reply, "session", "user")) return *user;
  return reply;
}

// The token is taken by value so that the coroutine frame owns it, whatever the caller does with
// its own string once the coroutine has started waiting.
asio::awaitable<Result<std::string>> refresh_session_token(std::string token) {
  const std::string origin = refresh_origin(backend::api_base_url());
  auto request = backend::Request::to_backend("POST", kRefreshPath)
                     .header(backend::kContentTypeHeader, backend::kJsonContentType)
                     .header("Origin", origin)
                     .header("Referer", origin + "/")
                     .json(Json{{"token", std::move(token)}});
  auto response = co_await backend::async_send(std::move(request), asio::use_awaitable);
  if (!response) co_return error(response.error());
  // A reply that arrived with a failure status is reported by that status alone; its body is not
  // decoded.
  if (!response->success()) co_return error(std::string(kRefreshFailedPrefix) + backend::status_text(response->status));
  auto reply = backend::decode_json_body(response->body);
  if (!reply) co_return error(reply.error());
  co_return token_from_refresh_reply(*reply);
}

asio::awaitable<Result<Json>> fetch_session_user(std::string token, SessionOptions options) {
  auto request = backend::Request::to_backend("GET", kSessionPath)
                     .bearer(token)
                     .header(backend::kContentTypeHeader, backend::kJsonContentType)
                     .whole_request_limit(options.session_limit);
  // The time limit was set on the request itself, so running out of time comes back as a failed
  // response and passes through the next check unchanged.
  auto response = co_await backend::async_send(std::move(request), asio::use_awaitable);
  if (!response) co_return error(response.error());
  if (!response->success())
    co_return error(std::string(kValidationFailedPrefix) + backend::status_text(response->status));
  auto reply = backend::decode_json_body(response->body);
  if (!reply) co_return error(reply.error());
  co_return user_from_session_reply(*reply);
}

asio::awaitable<Result<Json>> fetch_session_user(std::string token) {
  co_return co_await fetch_session_user(std::move(token), SessionOptions{});
}

asio::awaitable<Result<std::string>> refresh_token(std::string token) {
  co_return co_await refresh_session_token(std::move(token));
}

asio::awaitable<Result<Json>> validate_token(std::string token, SessionOptions options) {
  co_return co_await fetch_session_user(std::move(token), options);
}

}  // namespace kiru::auth
