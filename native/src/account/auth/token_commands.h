#pragma once
// The session token's commands: get_auth_state (a task; its keychain read on
// the host's blocking pool), save_token and clear_token (on the
// dispatcher's thread, calling the keychain there).

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "account/auth/token_store.h"
#include "core/commands/dispatch.h"
#include "shell/platform/keychain.h"

namespace kiru::auth {

// The platform's keychain.
struct SystemKeychainParam {
  using value_type = std::shared_ptr<platform::Keychain>;
  Result<value_type> read(const commands::Call& call) const;
};
constexpr SystemKeychainParam system_keychain() { return {}; }

boost::asio::awaitable<Json> get_auth_state_command(commands::Managed<AuthTokenCache> cache,
                                                           std::shared_ptr<platform::Keychain> keychain,
                                                           boost::asio::any_io_executor blocking);
Result<void> save_token_command(AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain, std::string token);
Result<void> clear_token_command(AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain);

constexpr auto auth_token_commands() {
  using commands::command;
  using commands::Mode;
  return commands::rows(
      command<"get_auth_state", Mode::Async>(get_auth_state_command, commands::state<AuthTokenCache>("state"),
                                             system_keychain(), commands::blocking_pool()),
      command<"save_token", Mode::Sync>(save_token_command, commands::state<AuthTokenCache>("state"), system_keychain(),
                                        commands::arg<std::string>("token")),
      command<"clear_token", Mode::Sync>(clear_token_command, commands::state<AuthTokenCache>("state"),
                                         system_keychain()));
}

}  // namespace kiru::auth
