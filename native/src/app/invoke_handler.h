#pragma once
// The command dispatcher the builder installs: every application command a
// page invokes arrives here on the main thread and goes to its row of the
// command table; a name that matches no row answers "Command {} not found".

#include "core/commands/dispatch.h"
#include "shell/shell.h"

namespace kiru::commands {

void invoke_handler(shell::App& app, commands::Invocation invocation, commands::Responder responder);

// The running program as commands reach it: its state registry, its runtime
// and the app itself.
Host app_host(shell::App& app);

}  // namespace kiru::commands
