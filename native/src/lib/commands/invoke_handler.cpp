/*
 * Connects the shell to the command table: wraps the application's state, io and the application
 * itself in a Host, then routes the call.
 */
#include "lib/commands/invoke_handler.h"

#include "lib/commands/command_table.h"
#include "lib/runtime/runtime.h"

namespace kiru::commands {

Host app_host(shell::App& app) { return Host{&app.state(), &app.runtime().io(), &app}; }

void invoke_handler(shell::App& app, shell::Invocation invocation, shell::Responder responder) {
  route(command_table(), app_host(app), std::move(invocation), std::move(responder));
}

}  // namespace kiru::commands
