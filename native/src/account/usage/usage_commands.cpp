/*
 * Serves the cached usage object and refreshes it from the backend. refresh_usage sorts the reply
 * into real figures, no figures or an error, and only real figures reach the cache and the event,
 * in that order. The shorter overload and refresh_usage_data both lead into that one path, while
 * get_usage_data reads the cache without a request.
 */
#include "account/usage/usage_commands.h"

#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "account/auth/session.h"
#include "net/api_base.h"
#include "net/error_text.h"
#include "net/http_client.h"
#include "net/json_body.h"

namespace kiru::usage {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

Json usage_unavailable() {
  Json reply;
  reply["allowed"] = false;
  reply["reason"] = kUnavailableReason;
  return reply;
}

Result<Json> get_usage_data(UsageCache& cache) {
  // Copies under the lock, so the JSON is returned to the caller after the lock is released.
  auto copy = cache.with([](const std::optional<Json>& usage) { return usage; });
  if (!copy) return error(copy.error());
  // An empty cache is a successful null; an error here means that the lock could not be used.
  if (!*copy) return Json(nullptr);
  return std::move(**copy);
}

namespace {

bool text_member_is(const Json& value, std::string_view key, std::string_view expected) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// {"allowed": false, "reason": <reason>}
bool refused_for(const Json& usage, std::string_view reason) {
  // Compares with a JSON boolean, so a missing `allowed`, a 0 or the text "false" is not taken as
  // a refusal.
  auto allowed = usage.find("allowed");
  return allowed != usage.end() && *allowed == false && text_member_is(usage, "reason", reason);
}

// A refusal that says the session is over: 401, or a body or error code
// naming the expiry.
bool session_expired(const backend::Response& response) {
  if (response.status == 401) return true;
  if (response.header(backend::kErrorCodeHeader) == "UNAUTHORIZED") return true;
  // An unparsable body becomes a discarded value, which text_member_is rejects because it is not
  // an object.
  const Json body = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  return text_member_is(body, "reason", "expired") || text_member_is(body, "code", "UNAUTHORIZED");
}

}  // namespace

asio::awaitable<Result<Json>> refresh_usage(UsageCache& cache, commands::EventEmitter events,
                                            std::optional<std::string> token, UsageOptions options) {
  // Without a token nothing is sent, and the cache keeps its figures.
  if (!token || token->empty()) co_return usage_unavailable();
  auto request =
      backend::Request::to_backend("GET", kUsagePath).bearer(*token).whole_request_limit(options.request_limit);
  auto response = co_await backend::async_send(std::move(request), asio::use_awaitable);
  if (!response) co_return error(response.error());
  if (!response->success()) {
    // Tested before the 404 rule, so a 404 whose body has the reason "expired" is reported as an
    // expired session and not as missing figures.
    if (session_expired(*response)) co_return error(std::string(kSessionExpiredText));
    if (response->status == 404) co_return usage_unavailable();
    co_return error(backend::parse_error_body(*response));
  }
  if (response->body.empty()) co_return usage_unavailable();
  auto decoded = backend::decode_json_body(response->body);
  if (!decoded) co_return error(decoded.error());
  Json usage = std::move(*decoded);
  if (!usage.is_object() || refused_for(usage, kUnavailableReason)) co_return usage_unavailable();
  // A 2xx can also carry the expiry. Returning before the store keeps this refusal from replacing
  // the last figures.
  if (refused_for(usage, "expired")) co_return error(std::string(kSessionExpiredText));

  // Assigned as a copy, because the event and the answer below still need the object. If the store
  // fails, no event is sent.
  auto stored = cache.with([&](std::optional<Json>& cached) { cached = usage; });
  if (!stored) co_return error(stored.error());
  if (events) events(kUsageUpdatedEvent, usage);
  co_return usage;
}

asio::awaitable<Result<Json>> refresh_usage(UsageCache& cache, commands::EventEmitter events,
                                            std::optional<std::string> token) {
  co_return co_await refresh_usage(cache, std::move(events), std::move(token), UsageOptions{});
}

// Holding the shared_ptr in this coroutine's frame keeps the cache alive while refresh_usage,
// which takes a plain reference, is suspended.
asio::awaitable<Result<Json>> refresh_usage_data(std::shared_ptr<UsageCache> cache, commands::EventEmitter events,
                                                 std::optional<std::string> token, UsageOptions options) {
  co_return co_await refresh_usage(*cache, std::move(events), std::move(token), options);
}

}  // namespace kiru::usage
