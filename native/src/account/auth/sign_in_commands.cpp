/*
 * Gathers the app's shared sign-in states, the system keychain, an event emitter and two executors
 * into one services value, and starts a sign-in that hands its page address to the shell's
 * external opener.
 */
#include "account/auth/sign_in_commands.h"

#include "shell/command_params.h"
#include "shell/open_external.h"
#include "core/runtime/runtime.h"
#include "shell/shell.h"

namespace kiru::auth {

SignInServices sign_in_services(shell::App& app) {
  SignInServices services;
  services.cache = app.state().get<AuthTokenCache>();
  services.guard = app.state().get<AuthCodeGuard>();
  services.pending = app.state().get<PendingSignIn>();
  services.keychain = platform::system_keychain();
  services.emit = commands::app_emitter(app);
  services.tasks = app.runtime().io().get_executor();
  services.blocking = app.runtime().blocking().get_executor();
  return services;
}

Result<void> sign_in_command(PendingSignIn& pending) {
  return sign_in(pending, [](const std::string& url) { return shell::open_external(url); });
}

}  // namespace kiru::auth
