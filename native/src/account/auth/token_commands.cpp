/*
 * Thin adapters between the command table and the token store: each coroutine gets the cache, the
 * keychain and the blocking executor as ready arguments and awaits the store function of the
 * matching name. The options stay at their defaults, so a keychain wait ends after 5000 ms.
 */
#include "account/auth/token_commands.h"

namespace kiru::auth {

Result<SystemKeychainParam::value_type> SystemKeychainParam::read(const commands::Call&) const {
  return platform::system_keychain();
}

boost::asio::awaitable<Json> get_auth_state_command(commands::Managed<AuthTokenCache> cache,
                                                           std::shared_ptr<platform::Keychain> keychain,
                                                           boost::asio::any_io_executor blocking) {
  // The store function takes the cache by reference; the by-value parameter lives in this
  // coroutine's frame until the awaited call has finished.
  co_return co_await get_auth_state(*cache, std::move(keychain), std::move(blocking));
}

boost::asio::awaitable<Result<void>> save_token_command(commands::Managed<AuthTokenCache> cache,
                                                       std::shared_ptr<platform::Keychain> keychain, std::string token,
                                                       boost::asio::any_io_executor blocking) {
  co_return co_await save_token(*cache, std::move(keychain), std::move(token), std::move(blocking));
}

boost::asio::awaitable<Result<void>> clear_token_command(commands::Managed<AuthTokenCache> cache,
                                                        std::shared_ptr<platform::Keychain> keychain,
                                                        boost::asio::any_io_executor blocking) {
  co_return co_await clear_token(*cache, std::move(keychain), std::move(blocking));
}

}  // namespace kiru::auth
