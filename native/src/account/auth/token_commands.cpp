#include "account/auth/token_commands.h"

namespace kiru::auth {

Result<SystemKeychainParam::value_type> SystemKeychainParam::read(const commands::Call&) const {
  return platform::system_keychain();
}

boost::asio::awaitable<Json> get_auth_state_command(commands::Managed<AuthTokenCache> cache,
                                                           std::shared_ptr<platform::Keychain> keychain,
                                                           boost::asio::any_io_executor blocking) {
  co_return co_await get_auth_state(*cache, std::move(keychain), std::move(blocking));
}

Result<void> save_token_command(AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain, std::string token) {
  return save_token(cache, *keychain, token);
}

Result<void> clear_token_command(AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain) {
  return clear_token(cache, *keychain);
}

}  // namespace kiru::auth
