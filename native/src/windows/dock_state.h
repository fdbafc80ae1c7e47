#pragma once
// Which of the dockable windows belong to the row under the HUD bar, and the
// dock drag in progress. One lock guards the whole record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/state/guarded.h"

namespace kiru::windows {

// The dockable windows; a DockWindow's name is also its window's label.
enum class DockWindow : std::uint8_t { Context = 0, Input = 1, Listen = 2 };

inline constexpr std::array<DockWindow, 3> kDockWindows = {DockWindow::Context, DockWindow::Input,
                                                           DockWindow::Listen};
// Left to right in the docked row.
inline constexpr std::array<DockWindow, 3> kDockRowOrder = {DockWindow::Listen, DockWindow::Context,
                                                            DockWindow::Input};

constexpr std::string_view dock_window_name(DockWindow window) {
  switch (window) {
    case DockWindow::Context: return "context";
    case DockWindow::Input: return "input";
    case DockWindow::Listen: return "listen";
  }
  return "context";
}

// The window of a command's `window` argument; none for any other text.
constexpr std::optional<DockWindow> parse_dock_window(std::string_view name) {
  for (DockWindow window : kDockWindows)
    if (dock_window_name(window) == name) return window;
  return std::nullopt;
}

struct DockSlot {
  bool docked = false;  // in the docked row, a child window of "main"
};

// Physical pixels, y growing downward.
struct DockDrag {
  double grab_x = 0, grab_y = 0;  // pointer minus the window's top-left at the start
  double window_width = 0, window_height = 0;
  double main_x = 0, main_y = 0;
  double main_width = 0, main_height = 0;
  std::optional<DockWindow> window;  // absent: no drag in progress
};

struct DockRecord {
  std::array<DockSlot, 3> slots{};  // indexed by DockWindow
  DockDrag drag;

  DockSlot& slot(DockWindow window) { return slots[static_cast<std::size_t>(window)]; }
  const DockSlot& slot(DockWindow window) const { return slots[static_cast<std::size_t>(window)]; }
};

// Registered 12th: no window docked, no dock drag.
class DockState : public Guarded<DockRecord> {};

}  // namespace kiru::windows
