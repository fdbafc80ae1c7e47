// The keychain over a real Secret Service (run by with_secret_service.sh in
// a D-Bus session and keyring of its own), directly and through the token
// commands as the dispatcher calls them.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "account/auth/token_commands.h"
#include "account/auth/token_store.h"
#include "shell/platform/keychain.h"

namespace kiru::auth {
namespace {

namespace ct = commands::testing;

// What `secret-tool` finds for the item, or "<none>".
std::string secret_tool_lookup() {
  // Looks the item up through a separate program, so the check does not rest on the keychain code
  // under test. A failed popen gets a text of its own, so that it cannot pass for a missing item,
  // which is recognised by a non-zero exit status.
  std::string out;
  FILE* pipe = popen("secret-tool lookup service kiru-app account session-token 2>/dev/null", "r");
  if (!pipe) return "<no secret-tool>";
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  const int status = pclose(pipe);
  return status == 0 ? out : "<none>";
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip stands before the removal below, which would otherwise delete the item from
    // whatever keyring the session offers.
    if (!std::getenv("KIRU_TEST_SECRET_SERVICE")) GTEST_SKIP() << "no private Secret Service (gnome-keyring missing)";
    // Keeps a value inherited from the shell out of the tests. The item is then removed because
    // the service outlives each test, and the result is ignored since there may be nothing to
    // remove.
    unsetenv("KIRU_DEV_AUTH_TOKEN");
    (void)keychain->remove(platform::kKeychainService, platform::kKeychainAccount);
  }
  std::shared_ptr<platform::Keychain> keychain = platform::system_keychain();
};

TEST_F(SecretService, AddReplaceReadAndDeleteTheItem) {
  // An absent item must be an error with a text, not an empty token.
  auto missing = read_keychain_token(*keychain);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());

  ASSERT_TRUE(write_keychain_token(*keychain, "first").ok());
  // The second write must replace the first and not fail on the existing item. Its non-ASCII
  // letter checks that the bytes survive in both directions.
  ASSERT_TRUE(write_keychain_token(*keychain, "second é").ok());
  auto read = read_keychain_token(*keychain);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "second é");
  EXPECT_EQ(secret_tool_lookup(), "second é");

  // An item written by another tool with the same attributes is the same item.
  ASSERT_EQ(std::system("printf 'from-tool' | secret-tool store --label=x service kiru-app account session-token"), 0);
  EXPECT_EQ(read_keychain_token(*keychain).value(), "from-tool");

  EXPECT_TRUE(keychain->remove(platform::kKeychainService, platform::kKeychainAccount).ok());
  // At this level a second removal reports the not-found code. The clear_token command, tested
  // below, answers ok in the same situation.
  EXPECT_EQ(keychain->remove(platform::kKeychainService, platform::kKeychainAccount).code, platform::kKeychainItemNotFound);
  EXPECT_EQ(secret_tool_lookup(), "<none>");
}

TEST_F(SecretService, TheTokenCommandsThroughTheDispatcher) {
  ct::TestHost host;
  // The cache is put in the registry before any command is called, and each TestHost has one of
  // its own.
  host.registry.manage_new<AuthTokenCache>();
  const auto table = commands::make_table_from(auth_token_commands());

  EXPECT_EQ(host.call(table, "get_auth_state"), ct::ok(auth_state(std::nullopt)));
  EXPECT_EQ(host.call(table, "save_token", {{"token", "tok-42"}}), ct::ok(nullptr));
  // Looks past the cache: get_auth_state might answer from memory, but secret-tool sees only what
  // was really stored.
  EXPECT_EQ(secret_tool_lookup(), "tok-42");
  EXPECT_EQ(host.call(table, "get_auth_state"), ct::ok(auth_state("tok-42")));
  EXPECT_EQ(host.call(table, "clear_token"), ct::ok(nullptr));
  EXPECT_EQ(secret_tool_lookup(), "<none>");
  EXPECT_EQ(host.call(table, "get_auth_state"), ct::ok(auth_state(std::nullopt)));
  EXPECT_EQ(host.call(table, "clear_token"), ct::ok(nullptr));  // nothing to delete
  // A number in place of the token string must be refused. Only the prefix is compared, so the
  // rest of the message may change.
  EXPECT_TRUE(host.call(table, "save_token", {{"token", 5}}).starts_with("error ")); 
}

TEST_F(SecretService, ANewProcessRunFindsTheSavedToken) {
  const auto table = commands::make_table_from(auth_token_commands());
  {
    // This host and its cache end with the block, so the keychain is all that can carry the token
    // over to the second host.
    ct::TestHost first;
    first.registry.manage_new<AuthTokenCache>();
    ASSERT_EQ(first.call(table, "save_token", {{"token", "persisted"}}), ct::ok(nullptr));
  }
  ct::TestHost host;  // a fresh cache, as after a restart
  host.registry.manage_new<AuthTokenCache>();
  EXPECT_EQ(host.call(table, "get_auth_state"), ct::ok(auth_state("persisted")));
}

}  // namespace
}  // namespace kiru::auth
