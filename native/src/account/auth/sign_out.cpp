/*
 * Signs out in a fixed order: window steps on the main thread, then the keychain delete on the
 * blocking pool, then the usage figures, then the signed-out event. sign_out is a coroutine;
 * put_away_on_main turns the main-thread work into something it can await, and MainReply carries
 * the single answer back to the coroutine's executor. A step runs only if the one before it
 * succeeded, so windows hear of the sign-out only once the token is gone.
 */
#include "account/auth/sign_out.h"

#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "windows/docking.h"
#include "windows/visibility.h"

namespace kiru::auth {
namespace {
namespace asio = boost::asio;

// Hidden in this order. If "panel" refuses to hide, then "listen", "context" and "input" are
// already hidden, while "notes" and "help" are not touched.
constexpr std::array<std::string_view, 6> kPutAway = {"listen", "context", "input", "panel", "notes", "help"};
constexpr std::string_view kDetachedNotePrefix = "detached-note-";

// The one answer of the window steps posted to the main thread. A task
// destroyed without running (the loop ended) answers that the loop is gone;
// the first answer wins. It keeps the caller's executor from running out of
// work while the main thread has the steps.
template <class Handler>
class MainReply {
 public:
  explicit MainReply(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}
  MainReply(const MainReply&) = delete;
  MainReply& operator=(const MainReply&) = delete;
  ~MainReply() { send(error(std::string(kSignOutLoopGone))); }
  void send(Result<void> answer) {
    // exchange returns the old value: the first call reads false and goes on, a later one, such as
    // the destructor's, reads true and returns. So handler_ is moved from at most once.
    if (sent_.exchange(true)) return;
    // Taken before the handler is moved into the task below. Posting, rather than calling the
    // handler here, makes the coroutine resume on its own executor and not on the main thread.
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), answer = std::move(answer)]() mutable {
      std::move(handler)(std::move(answer));
    });
  }

 private:
  std::atomic<bool> sent_{false};
  // Must stay declared before work_, which is initialised from this handler's executor; members
  // are initialised in declaration order.
  Handler handler_;
  decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                        asio::execution::outstanding_work.tracked)) work_;
};

// Turns a throw into an error result, so the caller gets its text and no exception escapes into
// the main thread's loop.
Result<void> put_away_guarded(shell::App& app, windows::OverlayMemory& memory, windows::DockState& dock) {
  try {
    return put_away_working_windows(app, memory, dock);
  } catch (const std::exception& e) {
    return error(e.what());
  } catch (...) {
    return error("unknown failure");
  }
}

// Awaits the window steps on the main thread without holding the caller's thread.
asio::awaitable<Result<void>> put_away_on_main(shell::App& app, std::shared_ptr<windows::OverlayMemory> memory,
                                               std::shared_ptr<windows::DockState> dock) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<void>)>(
      [&app, memory = std::move(memory), dock = std::move(dock)](auto handler) {
        // Shared between the posted task and this scope. When the task is dropped without running,
        // the last reference goes and the destructor answers, so the awaiting coroutine is not
        // left suspended.
        auto reply = std::make_shared<MainReply<decltype(handler)>>(std::move(handler));
        const bool posted =
            app.post_to_main([&app, memory, dock, reply] { reply->send(put_away_guarded(app, *memory, *dock)); });
        if (!posted) reply->send(error(std::string(kSignOutLoopGone)));
      },
      asio::use_awaitable);
}

}  // namespace

Result<void> put_away_working_windows(shell::App& app, windows::OverlayMemory& memory, windows::DockState& dock) {
  for (std::string_view label : kPutAway) {
    auto window = app.get_window(label);
    if (!window) continue;
    if (auto hidden = window->hide(); !hidden) return error(fmt::format(fmt::runtime(kHideFailed), label, hidden.error()));
    // The bar has no button for help, so its hide is not announced.
    if (label != "help") windows::emit_window_visibility_changed(app, label, false);
  }
  // Matched by prefix, since the labels vary: "detached-note-7" is closed here, while "notes" does
  // not match and was hidden above.
  for (const shell::Window& window : app.windows()) {
    if (!window.label().starts_with(kDetachedNotePrefix)) continue;
    if (auto closing = window.close(); !closing)
      return error(fmt::format(fmt::runtime(kNoteCloseFailed), window.label(), closing.error()));
  }
  // Reached only when the hides and closes all succeeded; an earlier failure leaves the overlay
  // flags as they were.
  if (auto cleared = memory.with([](windows::OverlayFlags& flags) { flags = {}; }); !cleared) return cleared;
  return windows::position_docked_windows(app, dock);
}

asio::awaitable<Result<void>> sign_out(shell::App& app, std::shared_ptr<windows::OverlayMemory> memory,
                                       std::shared_ptr<windows::DockState> dock, std::shared_ptr<AuthTokenCache> cache,
                                       std::shared_ptr<platform::Keychain> keychain,
                                       std::shared_ptr<usage::UsageCache> usage, asio::any_io_executor blocking,
                                       KeychainWriteOptions options) {
  auto windows_done = co_await put_away_on_main(app, memory, dock);
  if (!windows_done) co_return windows_done;
  // Its ticket is taken only now: a sign-out that stopped at a window step
  // must not overtake a save asked for before it.
  auto deleted = co_await clear_token(*cache, keychain, blocking, options);
  if (!deleted) co_return deleted;
  if (auto emptied = usage->with([](std::optional<nlohmann::ordered_json>& cached) { cached.reset(); }); !emptied)
    co_return emptied;
  app.emit(kSignedOutEvent, Json());
  co_return Result<void>();
}

asio::awaitable<Result<void>> sign_out_command(shell::App& app, std::shared_ptr<windows::OverlayMemory> memory,
                                               std::shared_ptr<windows::DockState> dock,
                                               std::shared_ptr<AuthTokenCache> cache,
                                               std::shared_ptr<platform::Keychain> keychain,
                                               std::shared_ptr<usage::UsageCache> usage,
                                               asio::any_io_executor blocking) {
  // The options keep their default, so the keychain delete is awaited for at most 5000 ms.
  co_return co_await sign_out(app, std::move(memory), std::move(dock), std::move(cache), std::move(keychain),
                              std::move(usage), std::move(blocking));
}

}  // namespace kiru::auth
