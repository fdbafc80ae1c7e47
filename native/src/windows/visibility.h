#pragma once
// Announcing that a dockable or overlay window was shown or hidden, and
// hiding a window by its label (the Ask window's screen watch stops with it).

#include <string_view>

#include "shell/shell.h"

namespace kiru::windows {

inline constexpr std::string_view kWindowVisibilityChanged = "window-visibility-changed";

// {"window": label, "visible": visible} to the listeners of "main" and every
// page's listeners for any target.
void emit_window_visibility_changed(shell::App& app, std::string_view label, bool visible);

// Hides the window when it exists (a failure is dropped). For "input" the
// screen watch is stopped first, unless its lock is poisoned.
void hide_window_by_label(shell::App& app, std::string_view label);

}  // namespace kiru::windows
