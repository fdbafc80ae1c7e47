/*
 * Keeps the session token in an in-memory cache and in the system keychain, and settles which of
 * several overlapping changes counts. Reads try the override, then the cache, then one keychain
 * load that concurrent callers share through the cache's keychain_loaded state. Saves and clears
 * each take a ticket from KeychainChange, and only the holder of the latest ticket may start a
 * keychain change or set the cache. Both paths go through run_with_limit, which runs the blocking
 * call on a worker and resumes the caller on the result or the time limit, whichever comes first.
 */
#include "account/auth/token_store.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/encoding/utf8.h"
#include "core/logging/log.h"

namespace kiru::auth {

namespace asio = boost::asio;
using platform::kKeychainAccount;
using platform::kKeychainService;

std::string keychain_timeout_text(std::chrono::milliseconds limit) {
  return "Keychain read timed out after " + std::to_string(limit.count()) + " ms";
}

std::string keychain_status_text(const platform::KeychainStatus& status) {
  if (!status.message.empty()) return status.message;
  return "error code " + std::to_string(status.code);
}

platform::KeychainStatus write_keychain_token(platform::Keychain& keychain, std::string_view bytes) {
  return keychain.write(kKeychainService, kKeychainAccount, bytes);
}

Result<std::string> read_keychain_token(platform::Keychain& keychain) {
  auto read = keychain.read(kKeychainService, kKeychainAccount);
  if (!read.status.ok()) return error(keychain_status_text(read.status));
  // The token is later put into JSON, and nlohmann's dump throws by default on invalid UTF-8, so
  // such bytes become an error here.
  if (auto fault = encoding::utf8_fault(read.bytes)) return error(encoding::utf8_fault_text(*fault));
  return std::move(read.bytes);
}

// Blocks the calling thread and takes no ticket; clear_token is the form that is ordered and has a
// time limit.
Result<void> delete_keychain_token(platform::Keychain& keychain, const AuthTokenCache& cache) {
  const auto status = keychain.remove(kKeychainService, kKeychainAccount);
  if (!status.ok() && status.code != platform::kKeychainItemNotFound)
    return error(std::string(kDeleteFailedPrefix) + keychain_status_text(status));
  cache.set_cached_session_token(std::nullopt);
  return {};
}

nlohmann::ordered_json auth_state(const std::optional<std::string>& token) {
  nlohmann::ordered_json state;
  state["isAuthenticated"] = token.has_value();
  // Both branches are spelled as ordered_json because the conditional operator needs one common
  // type. Without a token the key is still present, as null.
  state["token"] = token ? nlohmann::ordered_json(*token) : nlohmann::ordered_json(nullptr);
  return state;
}

namespace {

// A variable that is unset, empty or not valid UTF-8 counts as no override. The name is copied
// into a string because getenv needs a terminating null, which a string_view does not promise.
std::optional<std::string> dev_override() {
  const std::string name(kDevTokenVariable);
  const char* value = std::getenv(name.c_str());
  if (!value || !*value || !encoding::utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

// Runs `work` on `blocking` and waits for it on the caller's executor for at
// most `limit`; none when the limit came first (the work goes on and its
// result is dropped).
// The arguments are references: the caller awaits this call, so they
// outlive it, and the worker takes copies before the first suspension.
template <class T>
asio::awaitable<std::optional<T>> run_with_limit(const asio::any_io_executor& blocking, std::chrono::milliseconds limit,
                                                 const std::function<T()>& work) {
  // Shared with the worker, which may outlive this wait (and the caller's
  // loop): it holds nothing tied to that loop.
  struct Race {
    std::mutex mutex;
    bool settled = false;
    // Tells the caller which side won; read only after the wait has ended.
    bool by_worker = false;
    std::optional<T> value;
  };
  auto race = std::make_shared<Race>();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);

  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        // Whichever side comes first resumes the caller, once.
        auto settle = [race, resume](bool by_worker) {
          {
            std::lock_guard lock(race->mutex);
            if (race->settled) return;
            race->settled = true;
            race->by_worker = by_worker;
          }
          // settle can run on a pool thread, so the caller is resumed by a post to its own
          // executor.
          auto ex = asio::get_associated_executor(*resume);
          asio::post(ex, [resume] { std::move (*resume)(); });
        };
        // A cancelled wait arrives with an error code and must not count as the limit being
        // reached.
        timer.async_wait([settle](const boost::system::error_code& ec) {
          if (!ec) settle(false);
        });
        // The worker copies work, since the caller's object may be gone once the limit has passed.
        // work must turn its own exceptions into results: a throw here would leave through the
        // pool's thread and skip settle.
        asio::post(blocking, [race, settle, work]() mutable {
          T value = work();
          {
            std::lock_guard lock(race->mutex);
            if (!race->settled) race->value = std::move(value);
          }
          settle(true);
        });
      },
      asio::use_awaitable);

  timer.cancel();
  // Still needed after the wait: when the timer won, the worker may be taking the same lock right
  // now.
  std::lock_guard lock(race->mutex);
  // by_worker decides, not value: the worker can store its value and then lose to the timer before
  // it calls settle(true). That value is dropped.
  if (!race->by_worker) co_return std::nullopt;
  co_return std::move(race->value);
}

}  // namespace

asio::awaitable<nlohmann::ordered_json> get_auth_state(const AuthTokenCache& cache,
                                                       std::shared_ptr<platform::Keychain> keychain,
                                                       asio::any_io_executor blocking, AuthStateOptions options) {
  if (auto token = dev_override()) {
    // Cached too, so code that reads only the cache sees the override.
    cache.set_cached_session_token(token);
    co_return auth_state(token);
  }
  if (auto token = cache.cached_session_token()) co_return auth_state(token);

  // Locals that live across a co_await stay at the function's own scope:
  // g++ 12 destroys some nested-scope coroutine locals twice.
  KeychainLoad& load = *cache.keychain_loaded;
  if (load.done.load()) co_return auth_state(cache.cached_session_token());
  auto permit = co_await load.permit.async_lock(asio::use_awaitable);
  // Checked again under the permit. Two early callers can both see false above; the first loads
  // while the second waits here, and the second then answers from the cache instead of reading the
  // keychain again.
  if (load.done.load()) co_return auth_state(cache.cached_session_token());

  platform::Keychain* source = keychain.get();  // kept alive by `keychain`
  const std::function<Result<std::string>()> work = [source]() -> Result<std::string> {
    try {
      return read_keychain_token(*source);
    } catch (const std::exception& e) {
      return error(std::string(kWorkerFailedPrefix) + e.what());
    } catch (...) {
      return error(std::string(kWorkerFailedPrefix) + "unknown failure");
    }
  };
  auto read = co_await run_with_limit<Result<std::string>>(blocking, options.keychain_limit, work);
  std::optional<std::string> reason;
  if (!read) {
    reason = keychain_timeout_text(options.keychain_limit);
  } else if (!read->ok()) {
    reason = read->error();
  } else {
    // A token stored meanwhile (save, sign-in, override) stays.
    (void)cache.cached_token->with([&](std::optional<std::string>& cached) {
      if (!cached) cached = std::move(read->value());
    });
  }
  if (reason) log::target("app_lib")->warn("{}{}", kKeychainReadFailedPrefix, *reason);
  // Set after a failure or time-out as well, so later calls do not read the keychain again. It
  // must follow the cache update, because callers who see true read the cache without the permit.
  load.done.store(true);
  co_return auth_state(cache.cached_session_token());
}

std::string keychain_write_timeout_text(std::chrono::milliseconds limit) {
  return "Keychain write timed out after " + std::to_string(limit.count()) + " ms";
}

// fetch_add returns the old count, so with latest at 4 this change gets ticket 5 and latest
// becomes 5. The next change gets 6, which makes ticket 5 outdated.
KeychainChange::KeychainChange(const AuthTokenCache& cache)
    : writes_(cache.keychain_writes),
      cached_(cache.cached_token),
      abandoned_(std::make_shared<std::atomic<bool>>(false)),
      ticket_(writes_->latest.fetch_add(1) + 1) {}

std::optional<platform::KeychainStatus> KeychainChange::run(
    const std::function<platform::KeychainStatus()>& change) const {
  // Held during the keychain call, so changes run one at a time. The test comes after the lock: if
  // save 5 waits here while clear 6 is asked for, it finds latest at 6 and answers none, leaving
  // the keychain to 6.
  std::lock_guard turn(writes_->turn);
  if (abandoned_->load() || writes_->latest.load() != ticket_) return std::nullopt;
  try {
    return change();
  } catch (const std::exception& e) {
    return platform::KeychainStatus{platform::kKeychainFailure, std::string(kWorkerFailedPrefix) + e.what()};
  } catch (...) {
    return platform::KeychainStatus{platform::kKeychainFailure, std::string(kWorkerFailedPrefix) + "unknown failure"};
  }
}

// Does not stop a change that is already past the test in run.
void KeychainChange::abandon() const { abandoned_->store(true); }

void KeychainChange::cache(std::optional<std::string> token) const {
  // Checked under the cache's lock: a later change takes its ticket before
  // it can reach the cache, so it always writes after this one.
  (void)cached_->with([&](std::optional<std::string>& cached) {
    if (writes_->latest.load() == ticket_) cached = std::move(token);
  });
}

asio::awaitable<Result<void>> save_token(const AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain,
                                         std::string token, asio::any_io_executor blocking,
                                         KeychainWriteOptions options) {
  // Taken before the first suspension, so tickets follow the order in which these coroutines
  // start.
  const KeychainChange change(cache);
  // Captures by value, including the shared keychain, so the worker can finish after this
  // coroutine has ended.
  const std::function<std::optional<platform::KeychainStatus>()> work = [change, keychain, token] {
    auto status = change.run([&] { return write_keychain_token(*keychain, token); });
    if (status) change.cache(token);
    return status;
  };
  // Two layers of optional: the outer is empty when the limit passed, the inner when the change
  // did not run. With both set, the status is the keychain's answer.
  auto done = co_await run_with_limit<std::optional<platform::KeychainStatus>>(blocking, options.limit, work);
  if (!done) {
    change.abandon();
    // Needed here because an abandoned worker gets none from run and would not cache the token
    // itself.
    change.cache(token);
    co_return error(keychain_write_timeout_text(options.limit));
  }
  // Overtaken: the later change stands for this one.
  if (!*done || (*done)->ok()) co_return Result<void>();
  co_return error(keychain_status_text(**done));
}

asio::awaitable<Result<void>> clear_token(const AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain,
                                          asio::any_io_executor blocking, KeychainWriteOptions options) {
  const KeychainChange change(cache);
  const std::function<std::optional<platform::KeychainStatus>()> work = [change, keychain] {
    auto status = change.run([&] { return keychain->remove(kKeychainService, kKeychainAccount); });
    // The cache is emptied only once the item is known to be gone; a refused or overtaken delete
    // leaves it alone.
    if (status && (status->ok() || status->code == platform::kKeychainItemNotFound)) change.cache(std::nullopt);
    return status;
  };
  auto done = co_await run_with_limit<std::optional<platform::KeychainStatus>>(blocking, options.limit, work);
  if (!done) {
    // A delete that is already running goes on. If it succeeds late and no newer ticket exists,
    // the worker still empties the cache, although the caller was told of a time-out.
    change.abandon();
    co_return error(std::string(kDeleteFailedPrefix) + keychain_write_timeout_text(options.limit));
  }
  if (!*done || (*done)->ok() || (*done)->code == platform::kKeychainItemNotFound) co_return Result<void>();
  co_return error(std::string(kDeleteFailedPrefix) + keychain_status_text(**done));
}

}  // namespace kiru::auth
