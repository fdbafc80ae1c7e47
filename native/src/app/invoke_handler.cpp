/*
 * Joins the command table to the running app and passes each invocation to the router with its
 * responder.
 */
#include "app/invoke_handler.h"

#include "app/command_table.h"
#include "core/runtime/runtime.h"

namespace kiru::commands {

Host app_host(shell::App& app) {
  // Holds plain pointers, so the app must outlive it.
  return Host{&app.state(), &app.runtime().io(), &app, app.runtime().blocking().get_executor()};
}

void invoke_handler(shell::App& app, commands::Invocation invocation, commands::Responder responder) {
  route(command_table(), app_host(app), std::move(invocation), std::move(responder));
}

}  // namespace kiru::commands
