/*
 * Supplies the listening session with its account calls and runs the start and stop commands with
 * them in place. session_account builds three callables over the registry, and both commands store
 * the result in the host before handing that host to the realtime code. Fetching the user is
 * awaited directly, while the two outbox writes go through run_blocking on the given executor.
 * States are looked up in the registry at each call, so a missing outbox fails that call and not
 * the building of the account.
 */
#include "app/realtime_session_rows.h"

#include "account/auth/session.h"
#include "account/usage/usage_outbox.h"
#include "account/usage/usage_outbox_db.h"
#include "core/runtime/run_blocking.h"

namespace kiru::app {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNoOutbox = "usage outbox not available";

// Coroutines take what they use as parameters: a lambda's captures would
// live in a closure that may be gone by the time the coroutine resumes.
asio::awaitable<Result<nlohmann::ordered_json>> fetch_user(StateRegistry* registry, std::string token) {
  auth::SessionOptions options;
  // A null registry, or one without SessionOptions, leaves the default-constructed options in use.
  // Registered ones are copied, so the fetch works on its own set.
  if (auto registered = registry ? registry->get<auth::SessionOptions>() : nullptr) options = *registered;
  auto fetching = auth::fetch_session_user(std::move(token), options);
  auto user = co_await std::move(fetching);
  co_return user;
}

asio::awaitable<Result<void>> register_reservation(StateRegistry* registry, asio::any_io_executor blocking, std::string origin,
                                                   std::string owner, std::string reservation) {
  auto outbox = registry ? registry->get<db::UsageOutbox>() : nullptr;
  // Checked before any work is queued, so without an outbox the caller gets the error and the
  // blocking executor is not touched.
  if (!outbox) co_return error(std::string(kNoOutbox));
  // Named first: a temporary inside the co_await expression is not safe here.
  auto work = [outbox, origin = std::move(origin), owner = std::move(owner), reservation = std::move(reservation)] {
    return usage_outbox::register_usage_reservation(*outbox, origin, owner, reservation);
  };
  auto done = co_await run_blocking(blocking, std::move(work));
  co_return done;
}

// Takes the same route as register_reservation but also needs the UsageOutboxSignal, which
// raise_usage_total receives with the outbox. If either is missing nothing is written, and both
// cases give the same error text.
asio::awaitable<Result<void>> raise_total(StateRegistry* registry, asio::any_io_executor blocking, std::string origin,
                                          std::string reservation, std::uint64_t total) {
  auto outbox = registry ? registry->get<db::UsageOutbox>() : nullptr;
  auto signal = registry ? registry->get<usage_outbox::UsageOutboxSignal>() : nullptr;
  if (!outbox || !signal) co_return error(std::string(kNoOutbox));
  auto work = [outbox, signal, origin = std::move(origin), reservation = std::move(reservation), total] {
    return usage_outbox::raise_usage_total(*outbox, *signal, origin, reservation, total);
  };
  auto done = co_await run_blocking(blocking, std::move(work));
  co_return done;
}

}  // namespace

// The closures keep the raw registry pointer, so the registry must outlive the returned account
// and every coroutine started from it. Each one is a plain lambda that passes its captures on as
// arguments, which lets the coroutine go on after the closure is gone.
realtime::SessionAccount session_account(StateRegistry* registry, asio::any_io_executor blocking) {
  realtime::SessionAccount account;
  account.fetch_session_user = [registry](std::string token) { return fetch_user(registry, std::move(token)); };
  account.register_usage_reservation = [registry, blocking](std::string origin, std::string owner, std::string reservation) {
    return register_reservation(registry, blocking, std::move(origin), std::move(owner), std::move(reservation));
  };
  account.raise_usage_total = [registry, blocking](std::string origin, std::string reservation, std::uint64_t total) {
    return raise_total(registry, blocking, std::move(origin), std::move(reservation), total);
  };
  return account;
}

asio::awaitable<Result<void>> start_realtime_session(realtime::SessionHost host, asio::any_io_executor blocking, std::string token,
                                                     std::optional<realtime::ListenContext> context,
                                                     std::optional<std::string> audio_source) {
  // Replaces whatever account the caller left in the host. This has to come before the next
  // statement, which moves the host away and host.registry with it.
  host.account = session_account(host.registry, std::move(blocking));
  auto starting = realtime::open_realtime_session(std::move(host), std::move(token), std::move(context), std::move(audio_source));
  auto started = co_await std::move(starting);
  co_return started;
}

asio::awaitable<Result<void>> stop_realtime_session(realtime::SessionHost host, asio::any_io_executor blocking) {
  // Stopping builds a new account instead of reusing the one from the start; both reach the same
  // states when the host carries the same registry.
  host.account = session_account(host.registry, std::move(blocking));
  auto stopping = realtime::stop_realtime_session(std::move(host));
  auto stopped = co_await std::move(stopping);
  co_return stopped;
}

}  // namespace kiru::app
