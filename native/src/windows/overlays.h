#pragma once
// The overlays (settings, notes, help): each opens centred under the bar in
// the place of the docked windows, which it hides and remembers; closing it
// shows the remembered ones again.

#include <array>
#include <string_view>

#include "core/result.h"
#include "shell/shell.h"
#include "windows/dock_layout.h"
#include "windows/dock_state.h"
#include "windows/overlay_memory.h"

namespace kiru::windows {

enum class OverlayKind { Panel = 0, Notes = 1, Help = 2 };

constexpr std::string_view overlay_label(OverlayKind kind) {
  switch (kind) {
    case OverlayKind::Panel: return "panel";
    case OverlayKind::Notes: return "notes";
    case OverlayKind::Help: return "help";
  }
  return "panel";
}

// The other two, in the order they are hidden.
constexpr std::array<OverlayKind, 2> other_overlays(OverlayKind kind) {
  switch (kind) {
    case OverlayKind::Panel: return {OverlayKind::Notes, OverlayKind::Help};
    case OverlayKind::Notes: return {OverlayKind::Panel, OverlayKind::Help};
    case OverlayKind::Help: return {OverlayKind::Panel, OverlayKind::Notes};
  }
  return {OverlayKind::Notes, OverlayKind::Help};
}

struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
// Centred on the bar, 10 below its bottom edge (logical pixels).
LogicalPosition overlay_position(const BarFrame& bar, double overlay_width);

Result<void> place_overlay_panel(shell::App& app, OverlayKind kind, OverlayMemory& memory);
Result<void> close_overlay_panel(shell::App& app, OverlayKind kind, OverlayMemory& memory, DockState& dock);
// Hides "panel" and "notes" when visible; "help" and the memory stay.
void hide_overlay_panels(shell::App& app);

// After the bar moved (a drag, the window manager): the docked row and the
// visible overlays where they belong around it, fitted as fit_near_bar says.
void follow_bar(shell::App& app, DockState& dock);
// Runs follow_bar after every move of the bar (with the registered DockState).
void follow_bar_moves(shell::App& app, const shell::Window& bar);

}  // namespace kiru::windows
