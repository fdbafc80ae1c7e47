/*
 * Binds three command names to coroutines that work on the session token. SystemKeychainParam is a
 * parameter source: when a command is called, its read supplies the keychain argument, next to
 * sources for the shared cache, the blocking pool and the caller's own argument.
 */
#pragma once
// The session token's commands, all tasks whose keychain calls run on the
// host's blocking pool with a bounded wait: get_auth_state, save_token and
// clear_token.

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

// Answers plain Json and not a Result, because a keychain that fails or times out becomes a
// signed-out answer.
boost::asio::awaitable<Json> get_auth_state_command(commands::Managed<AuthTokenCache> cache,
                                                           std::shared_ptr<platform::Keychain> keychain,
                                                           boost::asio::any_io_executor blocking);
// An error does not mean that the token is unused: after a refused or timed-out write it can still
// be cached for this run.
boost::asio::awaitable<Result<void>> save_token_command(commands::Managed<AuthTokenCache> cache,
                                                       std::shared_ptr<platform::Keychain> keychain, std::string token,
                                                       boost::asio::any_io_executor blocking);
// An item that is already absent counts as success.
boost::asio::awaitable<Result<void>> clear_token_command(commands::Managed<AuthTokenCache> cache,
                                                        std::shared_ptr<platform::Keychain> keychain,
                                                        boost::asio::any_io_executor blocking);

constexpr auto auth_token_commands() {
  using commands::command;
  using commands::Mode;
  // The sources in a row follow the function's parameters in order. For save_token: state,
  // keychain, "token" argument and pool fill cache, keychain, token and blocking, so a change to
  // one list needs the same change in the other.
  return commands::rows(
      command<"get_auth_state", Mode::Async>(get_auth_state_command, commands::state<AuthTokenCache>("state"),
                                             system_keychain(), commands::blocking_pool()),
      command<"save_token", Mode::Async>(save_token_command, commands::state<AuthTokenCache>("state"),
                                         system_keychain(), commands::arg<std::string>("token"),
                                         commands::blocking_pool()),
      command<"clear_token", Mode::Async>(clear_token_command, commands::state<AuthTokenCache>("state"),
                                          system_keychain(), commands::blocking_pool()));
}

}  // namespace kiru::auth
