/*
 * Carries a browser sign-in from opening the page to a stored and announced token. Each deep link
 * is logged without its query, parsed, and checked against the pending sign-in that all parts
 * share. A token in the link goes straight to storage on the blocking executor, while a code is
 * first claimed in the shared guard and then exchanged by a coroutine, which ends in the same
 * storage step. Storing closes the pending sign-in, so it has to be opened again before another
 * link is accepted.
 */
#include "account/auth/sign_in.h"

#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "account/auth/deep_link_query.h"
#include "account/auth/token_store.h"
#include "net/api_base.h"
#include "net/error_text.h"
#include "net/http_client.h"
#include "net/json_body.h"
#include "core/logging/log.h"
#include "core/runtime/run_blocking.h"

namespace kiru::auth {

namespace asio = boost::asio;

namespace {

Clock::time_point current(const Now& now) { return now ? now() : Clock::now(); }

std::shared_ptr<spdlog::logger> logger() { return log::target(log::kDefaultTarget); }

// "5s", or "250ms" for windows that are not whole seconds.
std::string duration_text(std::chrono::milliseconds d) {
  // 5000 ms reads "5s", while 1500 ms reads "1500ms", so no fraction is lost.
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

void refuse_unrequested(const SignInServices& services, std::string_view url) {
  logger()->warn(fmt::runtime(kLogNotPending), loggable_url(url));
  services.emit(kCallbackErrorEvent, std::string(kNoSignInPending));
}

void report_exchange_failure(const SignInServices& services, const std::string& reason) {
  // A status reason already carries the prefix; it is written once.
  if (std::string_view(reason).starts_with(kExchangeFailedPrefix))
    logger()->warn("{}", reason);
  else
    logger()->warn("{}{}", kExchangeFailedPrefix, reason);
  // The windows get the reason as it came; the prefix added above is for the log only.
  services.emit(kCallbackErrorEvent, reason);
}

// The write on a thread of its own, awaited at most `limit`, in its turn
// among the keychain's changes; a write past the limit is abandoned if it
// has not started (one that has still lands, before any later change).
platform::KeychainStatus write_with_limit(const KeychainChange& change, std::shared_ptr<platform::Keychain> keychain,
                                          const std::string& token, std::chrono::milliseconds limit) {
  // The detached thread may outlive this call when the limit passes, so it shares ownership of the
  // promise and holds its own copies of the change and the token. A reference to a local would
  // dangle by then.
  auto done = std::make_shared<std::promise<platform::KeychainStatus>>();
  auto answer = done->get_future();
  try {
    std::thread([change, keychain = std::move(keychain), token, done] {
      auto status = change.run([&] { return write_keychain_token(*keychain, token); });
      done->set_value(status.value_or(platform::KeychainStatus{}));  // overtaken: a later change stands
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot be started becomes an ordinary failed status, so the sign-in goes on
    // without the keychain.
    return {platform::kKeychainFailure, e.what()};
  }
  // A future taken from a promise does not wait for its thread when destroyed, unlike one from
  // std::async, so the timeout return really ends the wait.
  if (answer.wait_for(limit) != std::future_status::ready) {
    change.abandon();
    return {platform::kKeychainFailure, keychain_write_timeout_text(limit)};
  }
  return answer.get();
}

enum class CodeVerdict { Duplicate, Unrequested, Exchange };

void handle_one(const SignInServices& services, const std::string& text) {
  logger()->info(fmt::runtime(kLogReceived), loggable_url(text));
  auto url = parse_deep_link(text);
  if (!url) {
    logger()->warn(fmt::runtime(kLogInvalidUrl), loggable_url(text));
    return;
  }
  // Links for another scheme or host are left alone without an event. A link without "//" has no
  // host, and an empty optional never equals kAuthHost.
  if (url->scheme != kAuthScheme || url->host != kAuthHost) return;

  const auto token = deep_link_query_value(*url, kTokenNames);
  const auto code = deep_link_query_value(*url, kCodeNames);
  const auto source = deep_link_query_value(*url, kSourceNames);
  // One reading of the clock serves both the pending and the duplicate check, so they judge the
  // link at the same moment.
  const auto now = current(services.timings.now);

  // A token wins over a code when the link has both. The posted task copies the services and the
  // token, because it may run after this function has returned.
  if (token) {
    if (!services.pending->in_progress(now)) return refuse_unrequested(services, text);
    asio::post(services.blocking, [services, token = *token] { store_session_token(services, token); });
    return;
  }

  if (code) {
    // The duplicate check comes before the pending one: the second delivery
    // of a code that has just signed the user in is dropped quietly, not
    // refused.
    auto verdict = services.guard->with([&](RememberedCode& remembered) {
      // With the standard window, a code taken at 0 s is a duplicate at 4.9 s but not at 5 s,
      // where the pending check decides instead.
      if (remembered.last_code == *code && now - remembered.handled_at < services.timings.duplicate_window)
        return CodeVerdict::Duplicate;
      // The pending lock is taken while the guard is held, so code holding the pending lock must
      // not ask for the guard. A refused code is not remembered: the same link can still be taken
      // once a sign-in has begun.
      if (!services.pending->in_progress(now)) return CodeVerdict::Unrequested;
      // Check and claim happen under one lock, so two deliveries arriving together cannot both
      // start an exchange. The code stays remembered even when its exchange fails later.
      remembered.last_code = *code;
      remembered.handled_at = now;
      return CodeVerdict::Exchange;
    });
    // The guard could not be locked, so nothing was claimed and no exchange starts.
    if (!verdict) return report_exchange_failure(services, verdict.error());
    switch (*verdict) {
      case CodeVerdict::Duplicate:
        logger()->info(fmt::runtime(kLogDuplicateCode), duration_text(services.timings.duplicate_window));
        return;
      case CodeVerdict::Unrequested:
        return refuse_unrequested(services, text);
      case CodeVerdict::Exchange:
        // The coroutine takes its arguments by value and runs detached; its outcome is known only
        // through the events it sends.
        asio::co_spawn(services.tasks, exchange_auth_code(services, *code, source), asio::detached);
        return;
    }
    return;
  }

  if (!services.pending->in_progress(now)) return refuse_unrequested(services, text);
  services.emit(kCallbackErrorEvent, std::string(kMissingTokenOrCode));
  logger()->warn(fmt::runtime(kLogWithoutTokenOrCode), loggable_url(text));
}

}  // namespace

std::string sign_in_page_url() { return backend::api_base_url() + std::string(kSignInPath); }

Result<void> sign_in(PendingSignIn& pending, const OpenLink& open, const SignInOptions& options) {
  // Pending before the page opens: a quick browser may call back at once.
  pending.begin(current(options.now), options.pending_window);
  return open(sign_in_page_url());
}

void handle_auth_deep_link(const SignInServices& services, const nlohmann::ordered_json& payload) {
  // The whole array is checked before the first link is handled: one entry that is not a text
  // drops the payload, including valid links ahead of it.
  if (!payload.is_array()) return;
  for (const auto& url : payload)
    if (!url.is_string()) return;
  for (const auto& url : payload) handle_one(services, url.get<std::string>());
}

std::optional<std::string> token_from_exchange_reply(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  // The first key present settles the answer: {"token":null,"access_token":"x"} gives none.
  // "session" is consulted only when all these keys are absent.
  for (const char* key : {"token", "access_token", "sessionToken", "session_token", "authToken"}) {
    auto it = reply.find(key);
    if (it == reply.end()) continue;
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  auto session = reply.find("session");
  if (session == reply.end() || !session->is_object()) return std::nullopt;
  auto inner = session->find("token");
  if (inner == session->end() || !inner->is_string()) return std::nullopt;
  return inner->get<std::string>();
}

asio::awaitable<void> exchange_auth_code(SignInServices services, std::string code, std::optional<std::string> source) {
  // Every local lives at the function's own scope: g++ 12 destroys some
  // nested-scope coroutine locals twice.
  nlohmann::ordered_json body;
  body["code"] = code;
  body["source"] = source.value_or(std::string(kDefaultSource));
  backend::Request request = backend::Request::to_backend("POST", kExchangePath);
  request.json(body).whole_request_limit(services.timings.exchange_limit);

  Result<backend::Response> reply = co_await backend::async_send(std::move(request), asio::use_awaitable);
  std::optional<std::string> token;
  std::string reason;
  // Each failing branch leaves `token` empty and sets `reason`, so the single check below reports
  // every failure exactly once.
  if (!reply) {
    reason = reply.error();
  } else if (!reply->success()) {
    reason = std::string(kExchangeFailedPrefix) + backend::status_text(reply->status);
  } else {
    auto parsed = backend::decode_json_body(reply->body);
    if (!parsed)
      reason = parsed.error();
    else if (!(token = token_from_exchange_reply(nlohmann::json(*parsed))))
      reason = std::string(kExchangeWithoutToken);
  }
  if (!token) {
    report_exchange_failure(services, reason);
    co_return;
  }
  // The keychain blocks: store from the blocking pool.
  (void)co_await run_blocking(services.blocking, [&] {
    // The lambda refers to locals of the coroutine frame, so the call must stay awaited; otherwise
    // the frame could end before the task has run.
    store_session_token(services, *token);
    return true;
  });
}

void store_session_token(const SignInServices& services, const std::string& token) {
  const KeychainChange change(*services.cache);
  // Caching the token and ending the wait come before the keychain write, which may use up its
  // whole limit. A further link arriving meanwhile is already refused.
  change.cache(token);
  services.pending->end();
  const auto status = write_with_limit(change, services.keychain, token, services.timings.keychain_write_limit);
  // A failed write is only logged. The success event still follows, so windows hear of the sign-in
  // even when the token did not reach the keychain.
  if (!status.ok()) logger()->error(fmt::runtime(kLogKeychainWriteFailed), keychain_status_text(status));
  nlohmann::ordered_json payload;
  payload["token"] = token;
  services.emit(kCallbackSuccessEvent, payload);
  logger()->info("{}", kLogCallbackDone);
}

}  // namespace kiru::auth
