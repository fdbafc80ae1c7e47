#pragma once
// What makes every floating window of the app behave as a panel: see-through,
// non-activating, above other windows and on every workspace; and the
// repair of that behaviour after focus changes and shortly after start.

#include <chrono>
#include <string_view>

#include "shell/shell.h"

namespace kiru::windows {

inline constexpr std::chrono::milliseconds kMainWindowFixupDelay{400};
inline constexpr std::string_view kReapplyFailed = "Failed to reapply Space behavior to panel '{}': {}";

// Clear, non-opaque background; nothing happens for a window that is gone.
void make_window_transparent(const shell::Window& window);
// A non-activating floating panel registered under the window's label.
void convert_window_to_panel(shell::App& app, const shell::Window& window);
// The panel's workspace behaviour again, or an error line when the label is no panel.
void reapply_panel_space_behavior(shell::App& app, std::string_view label);
// The light-grey background of the onboarding windows (#F5F5F5).
void set_window_background(const shell::Window& window);
// On every focus change of the window: transparency, then workspace behaviour.
void add_window_focus_listener(shell::App& app, const shell::Window& window, std::string label);
void on_window_focus_changed(shell::App& app, const shell::Window& window, std::string_view label);

// Thread body: sleeps the full delay, then posts fixup_main_window to the main thread.
void delayed_main_window_fixup(shell::App& app, std::chrono::milliseconds delay = kMainWindowFixupDelay);
// Main thread: transparency of "main" when it exists, its workspace behaviour in any case.
void fixup_main_window(shell::App& app);

}  // namespace kiru::windows
