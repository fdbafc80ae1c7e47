#pragma once
// Sign-in in the running app: the `sign_in` command (opens the page through
// the system's default opener) and the services the deep-link listener of
// the setup hook works with.

#include "account/auth/pending_sign_in.h"
#include "account/auth/sign_in.h"
#include "core/commands/dispatch.h"
#include "core/result.h"

namespace kiru::shell {
class App;
}

namespace kiru::auth {

// The app's shared states, the system keychain, events to every window,
// exchanges on the runtime, keychain calls on its blocking pool.
SignInServices sign_in_services(shell::App& app);

Result<void> sign_in_command(PendingSignIn& pending);

constexpr auto sign_in_commands() {
  return commands::rows(
      commands::command<"sign_in", commands::Mode::Sync>(sign_in_command, commands::state<PendingSignIn>("state")));
}

}  // namespace kiru::auth
