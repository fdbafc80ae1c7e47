// Sign-out against the system keychain of a private Secret Service
// (with_secret_service.sh): with no stored item the delete counts as done;
// with one, it is gone afterwards.

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "account/auth/sign_out.h"
#include "account/auth/token_store.h"
#include "support/shell_session.h"

namespace kiru::auth {
namespace {

using namespace kiru::testing;

Result<void> sign_out_through_the_system_keychain(shell::App& app) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  auto answer = boost::asio::co_spawn(
      io,
      sign_out_command(app, app.state().get<windows::OverlayMemory>(), app.state().get<windows::DockState>(),
                       app.state().get<AuthTokenCache>(), platform::system_keychain(),
                       app.state().get<usage::UsageCache>(), pool.get_executor()),
      boost::asio::use_future);
  io.run();
  pool.join();
  return answer.get();
}

TEST(SignOutKeychain, SucceedsWithAndWithoutAStoredToken) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  if (!std::getenv("KIRU_TEST_SECRET_SERVICE")) GTEST_SKIP() << "no private Secret Service (gnome-keyring missing)";
  run_shell_session([](shell::App& app, EventLog& events) {
    auto keychain = platform::system_keychain();
    EXPECT_TRUE(sign_out_through_the_system_keychain(app).ok()) << "no item counts as deleted";
    EXPECT_TRUE(events.wait_for({"auth:signed-out", Json()}));

    // Stored as a sign-in leaves it: the item written and the token cached.
    ASSERT_TRUE(write_keychain_token(*keychain, "stored-token").ok());
    app.state().get<AuthTokenCache>()->cached_token->with([](std::optional<std::string>& token) { token = "stored-token"; });
    ASSERT_TRUE(read_keychain_token(*keychain).ok());
    EXPECT_TRUE(sign_out_through_the_system_keychain(app).ok());
    EXPECT_TRUE(events.wait_for({"auth:signed-out", Json()}, 2));
    EXPECT_FALSE(read_keychain_token(*keychain).ok());
    EXPECT_FALSE(app.state().get<AuthTokenCache>()->cached_session_token());
  });
}

}  // namespace
}  // namespace kiru::auth
