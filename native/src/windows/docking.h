#pragma once
// Docking the listen and Ask windows under the HUD bar: the row they form,
// making a window a child of the bar (it then moves with it), the dock drag
// and its commands, and the "dock-zone-changed" event.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/shell.h"
#include "windows/dock_layout.h"
#include "windows/dock_state.h"
#include "windows/placement.h"

namespace kiru::windows {

inline constexpr std::string_view kMainWindowNotFound = "main window not found";
inline constexpr std::string_view kDockZoneChanged = "dock-zone-changed";
// The workspace behaviour of a docked child: every workspace, out of the
// window cycle, beside full-screen windows.
inline constexpr std::uint64_t kDockedSpaceBehavior = 321;

// "window '{}' not found" with the label.
std::string window_not_found(std::string_view label);

// The bar in logical pixels, with its monitor's work-area width when the
// monitor is known. "main window not found", or the shell's error text.
Result<BarFrame> read_bar_frame(shell::App& app);

// `wanted` (logical) as place_near_bar fits it around this bar, in the work
// areas the platform reports (asked on the main thread); never shorter than it is.
Rect fit_near_bar(shell::App& app, const BarFrame& bar, const Rect& wanted);

// Lays the docked, visible windows into one row under the bar.
Result<void> position_docked_windows(shell::App& app, DockState& state);
// The row of those of `windows` that are docked and visible, centred on the
// anchor; answers the y 10 below the tallest, or the anchor's y when none.
// With `fit_to`, the row moves as one block where fit_near_bar puts it, so no
// window of it runs off the bar's monitor or over the bar.
Result<double> layout_docked_row(shell::App& app, DockState& state, std::span<const DockWindow> windows,
                                 double anchor_x, double anchor_y, std::optional<double> available_width,
                                 const BarFrame* fit_to = nullptr);
// Marks the window docked, makes it a child of "main", re-lays out the row.
Result<void> dock_window_under_main(shell::App& app, DockWindow window, DockState& state);

void dock_child_window(shell::App& app, const shell::Window& parent, const shell::Window& child);
void undock_window(shell::App& app, const shell::Window& parent, const shell::Window& child);
// Through the window's floating-panel entry; nothing for a window that is no panel.
void set_child_space_behavior(shell::App& app, const shell::Window& window, bool docked);

void emit_dock_zone_changed(shell::App& app, DockWindow window, bool in_zone, bool is_docked, bool drag_ended);

// The dock commands.
Result<Json> dock_get_state(DockState& state);
Result<void> dock_drag_start(shell::App& app, DockState& state, DockWindow window, double mouse_x, double mouse_y);
Result<void> dock_drag_move(shell::App& app, DockState& state, DockWindow window, double mouse_x, double mouse_y);
Result<void> dock_drag_end(shell::App& app, DockState& state, DockWindow window);
Result<void> dock_reflow(shell::App& app, DockState& state);

}  // namespace kiru::windows
