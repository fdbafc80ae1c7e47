// Sign-out on a real shell under the test's X display: the working windows
// hidden, the overlay memory forgotten, the token and usage cache deleted,
// and "auth:signed-out" only when every step succeeded.

#include <cstdlib>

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

Result<void> sign_out_now(shell::App& app, platform::Keychain& keychain) {
  return on_main(app, [&] {
    return sign_out(app, *app.state().get<windows::OverlayMemory>(), *app.state().get<windows::DockState>(),
                    *app.state().get<AuthTokenCache>(), keychain, *app.state().get<usage::UsageCache>());
  });
}

TEST(SignOut, PutsTheWindowsAwayAndForgetsTheSessionWithoutAKeychainItem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  run_shell_session([](shell::App& app, EventLog& events) {
    open_working_windows(app, events);
    MemoryKeychain keychain;  // no item: a delete of nothing counts as done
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
    MemoryKeychain keychain;
    keychain.put("the-token");
    app.state().get<AuthTokenCache>()->set_cached_session_token("the-token");
    keychain.refuse_remove = platform::KeychainStatus{-25293, "the keychain is locked"};
    auto signed_out = sign_out_now(app, keychain);
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error(), "Impossible d'effacer le token du trousseau: the keychain is locked");

    EXPECT_TRUE(eventually([&] { return !visible(app, "help"); })) << "the steps before stay done";
    EXPECT_EQ(keychain.item(), "the-token");
    EXPECT_EQ(app.state().get<AuthTokenCache>()->cached_session_token(), "the-token");
    EXPECT_TRUE(*app.state().get<usage::UsageCache>()->with([](auto& cached) { return cached; }));
    // Anything sent is delivered before a later main-thread task runs.
    on_main(app, [] { return 0; });
    EXPECT_EQ(events.count({"auth:signed-out", Json()}), 0u);
  });
}

}  // namespace
}  // namespace kiru::auth
