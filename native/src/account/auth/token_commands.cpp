#include "account/auth/token_commands.h"

#include <boost/asio/thread_pool.hpp>

#include "core/runtime/runtime.h"
#include "shell/shell.h"

namespace kiru::auth {

Result<SystemKeychainParam::value_type> SystemKeychainParam::read(const commands::Call&) const {
  return platform::system_keychain();
}

Result<BlockingPoolParam::value_type> BlockingPoolParam::read(const commands::Call& call) const {
  if (call.host.app) return value_type(call.host.app->runtime().blocking().get_executor());
  static boost::asio::thread_pool own(1);
  return value_type(own.get_executor());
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
