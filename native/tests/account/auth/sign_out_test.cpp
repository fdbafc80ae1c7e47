// Sign-out on a real shell under the test's X display: the working windows
// hidden, the overlay memory forgotten, the token and usage cache deleted,
// and "auth:signed-out" only when every step succeeded; its keychain delete
// ordered after a save asked before it, and bounded.

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "account/auth/sign_out.h"
#include "account/auth/token_store.h"
#include "support/memory_keychain.h"
#include "support/shell_session.h"
#include "windows/window_commands.h"

namespace kiru::auth {
namespace {

using namespace kiru::testing;
namespace h = windows::window_handlers;

bool visible(shell::App& app, std::string_view label) {
  auto w = app.get_window(label);
  return w && w->is_visible();
}

// Listen docked, then help over it (listen hidden by the overlay), a
// detached note open, a token and usage figures in the caches.
void open_working_windows(shell::App& app, EventLog& events) {
  auto dock = app.state().get<windows::DockState>();
  auto memory = app.state().get<windows::OverlayMemory>();
  ASSERT_TRUE(h::open_listen_window(app, dock).ok());
  ASSERT_TRUE(events.wait_for(visibility("listen", true)));
  ASSERT_TRUE(h::open_help_window(app, dock, memory).ok());
  ASSERT_TRUE(events.wait_for(visibility("help", true)));
  ASSERT_TRUE(h::open_detached_note_window(app, "n1", std::nullopt, std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(eventually([&] { return visible(app, "help") && visible(app, "detached-note-n1"); }));
  (void)app.state().get<usage::UsageCache>()->with([](auto& cached) { cached = nlohmann::ordered_json{{"used", 3}}; });
  events.clear();
}

// The command's tasks as the host runs them: an io_context on a thread of its
// own and a blocking pool of two (a save and a delete can both be inside it).
class Tasks {
 public:
  Tasks() : runner_([this] { io_.run(); }) {}
  ~Tasks() {
    guard_.reset();
    runner_.join();
    pool_.join();
  }
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }
  boost::asio::any_io_executor blocking() { return pool_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
  boost::asio::thread_pool pool_{2};
  std::thread runner_;
};

std::future<Result<void>> start_sign_out(shell::App& app, Tasks& tasks, std::shared_ptr<platform::Keychain> keychain,
                                         KeychainWriteOptions options = {}) {
  return tasks.spawn(sign_out(app, app.state().get<windows::OverlayMemory>(), app.state().get<windows::DockState>(),
                              app.state().get<AuthTokenCache>(), std::move(keychain),
                              app.state().get<usage::UsageCache>(), tasks.blocking(), options));
}

Result<void> sign_out_now(shell::App& app, std::shared_ptr<platform::Keychain> keychain) {
  Tasks tasks;
  return start_sign_out(app, tasks, std::move(keychain)).get();
}

TEST(SignOut, PutsTheWindowsAwayAndForgetsTheSessionWithoutAKeychainItem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  run_shell_session([](shell::App& app, EventLog& events) {
    open_working_windows(app, events);
    auto keychain = std::make_shared<MemoryKeychain>();  // no item: a delete of nothing counts as done
    app.state().get<AuthTokenCache>()->set_cached_session_token("cached");
    ASSERT_TRUE(sign_out_now(app, keychain).ok());

    EXPECT_TRUE(events.wait_for({"auth:signed-out", Json()}));
    // listen is announced (it was hidden by help already); help is not.
    EXPECT_EQ(events.count(visibility("listen", false)), 1u);
    EXPECT_EQ(events.count(visibility("help", false)), 0u);
    EXPECT_TRUE(eventually([&] { return !visible(app, "help") && !visible(app, "listen"); }));
    EXPECT_TRUE(eventually([&] { return !app.get_window("detached-note-n1"); }));
    EXPECT_EQ(*app.state().get<windows::OverlayMemory>()->with([](auto& f) { return f; }), windows::OverlayFlags{});
    EXPECT_FALSE(*app.state().get<usage::UsageCache>()->with([](auto& cached) { return cached; }));
    EXPECT_FALSE(app.state().get<AuthTokenCache>()->cached_session_token());
  });
}

TEST(SignOut, ARefusedKeychainDeleteKeepsTheTokenAndUsageAndTellsNoOne) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  run_shell_session([](shell::App& app, EventLog& events) {
    open_working_windows(app, events);
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->put("the-token");
    app.state().get<AuthTokenCache>()->set_cached_session_token("the-token");
    keychain->refuse_remove = platform::KeychainStatus{-25293, "the keychain is locked"};
    auto signed_out = sign_out_now(app, keychain);
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error(), "Impossible d'effacer le token du trousseau: the keychain is locked");

    EXPECT_TRUE(eventually([&] { return !visible(app, "help"); })) << "the steps before stay done";
    EXPECT_EQ(keychain->item(), "the-token");
    EXPECT_EQ(app.state().get<AuthTokenCache>()->cached_session_token(), "the-token");
    EXPECT_TRUE(*app.state().get<usage::UsageCache>()->with([](auto& cached) { return cached; }));
    // Anything sent is delivered before a later main-thread task runs.
    on_main(app, [] { return 0; });
    EXPECT_EQ(events.count({"auth:signed-out", Json()}), 0u);
  });
}

TEST(SignOut, ASaveStillInTheKeychainCannotBringTheTokenBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  run_shell_session([](shell::App& app, EventLog& events) {
    auto keychain = std::make_shared<MemoryKeychain>();
    auto cache = app.state().get<AuthTokenCache>();
    Tasks tasks;
    keychain->hold_writes();
    auto saved = tasks.spawn(save_token(*cache, keychain, "signed-in", tasks.blocking(), {std::chrono::seconds(60)}));
    ASSERT_TRUE(eventually([&] { return keychain->writes == 1; })) << "the save is inside the keychain";
    auto signed_out = start_sign_out(app, tasks, keychain, {std::chrono::seconds(60)});
    // The sign-out has asked for its change (the one after the save's).
    ASSERT_TRUE(eventually([&] { return cache->keychain_writes->latest == 2; }));
    keychain->open_gate();

    ASSERT_TRUE(saved.get().ok());
    ASSERT_TRUE(signed_out.get().ok());
    EXPECT_TRUE(events.wait_for({"auth:signed-out", Json()}));
    EXPECT_EQ(keychain->item(), std::nullopt);
    EXPECT_EQ(cache->cached_session_token(), std::nullopt);
  });
}

TEST(SignOut, AKeychainThatNeverAnswersNeitherFreezesTheMainThreadNorHoldsTheAnswer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  run_shell_session([](shell::App& app, EventLog& events) {
    open_working_windows(app, events);
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->put("the-token");
    app.state().get<AuthTokenCache>()->set_cached_session_token("the-token");
    keychain->hold_writes();
    Tasks tasks;
    auto signed_out = start_sign_out(app, tasks, keychain, {std::chrono::milliseconds(300)});
    ASSERT_TRUE(eventually([&] { return keychain->removes == 1; })) << "the delete is inside the keychain";
    EXPECT_TRUE(app.call_on_main([] { return true; }, std::chrono::seconds(20))) << "the main thread still serves";

    auto answer = signed_out.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Impossible d'effacer le token du trousseau: Keychain write timed out after 300 ms");
    EXPECT_EQ(app.state().get<AuthTokenCache>()->cached_session_token(), "the-token");
    EXPECT_TRUE(*app.state().get<usage::UsageCache>()->with([](auto& cached) { return cached; }));
    on_main(app, [] { return 0; });
    EXPECT_EQ(events.count({"auth:signed-out", Json()}), 0u);
    keychain->open_gate();
  });
}

}  // namespace
}  // namespace kiru::auth
