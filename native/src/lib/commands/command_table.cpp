#include "lib/commands/command_table.h"

#include <cstdlib>
#include <string>

#include "lib/config/app_configuration.h"

namespace kiru::commands {
namespace {

using enum Mode;

std::string get_version() { return std::string(config::kVersion); }

// Ends the process through the ordinary exit; the call is never answered and
// nothing is closed, stopped or saved first.
[[noreturn]] void quit() { std::exit(0); }

// One row per command: name, mode, handler, then the handler's parameters in
// its order (arg<W>("key"), state<T>("name"), app_handle(), calling_window()).
// The rows must agree with the catalogue (catalogue.h); the check below
// refuses to compile otherwise.
constinit const auto kTable = make_table(
    // Application information
    command<"get_version", Sync>(get_version),
    // Handled inside the dispatcher
    command<"quit", Sync>(quit));

static_assert(decltype(kTable)::agrees_with_catalogue(), "a row's name or mode differs from the catalogue");

}  // namespace

const CommandTable& command_table() { return kTable; }

}  // namespace kiru::commands
