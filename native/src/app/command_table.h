#pragma once
// The application's command table: one row per command whose handler is
// built, declared in one list in command_table.cpp.

#include "core/commands/dispatch.h"

namespace kiru::commands {

const CommandTable& command_table();

}  // namespace kiru::commands
