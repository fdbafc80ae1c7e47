#pragma once
// The setup hook: runs once on the main thread when the event loop is ready,
// after the shell created the configured (hidden) main window.

#include "core/result.h"
#include "shell/shell.h"

namespace kiru {

// An error stops the start: "Failed to setup app: error encountered during setup hook: {}".
Result<void> setup_app(shell::App& app);

}  // namespace kiru
