#pragma once
// The command dispatcher: routes every application command a page invokes,
// by its exact name, to its handler. Unknown names answer "Command {} not found".

#include <functional>
#include <string_view>

#include "lib/shell/shell.h"

namespace kiru::commands {

enum class Mode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  Mode mode;
  // Reads its arguments and answers through the responder exactly once.
  std::function<void(shell::App&, const shell::Invocation&, shell::Responder&)> run;
};

// The declarative table of every application command.
const std::vector<CommandSpec>& command_table();

void invoke_handler(shell::App& app, shell::Invocation invocation, shell::Responder responder);

}  // namespace kiru::commands
