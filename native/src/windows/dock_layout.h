#pragma once
// The arithmetic of docking, apart from any window: where the docked row's
// windows go, whether a dragged window is near enough to the bar to dock,
// and how a drag position becomes a window position.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "windows/dock_state.h"

namespace kiru::windows {

inline constexpr double kDockGap = 10;           // logical pixels between the bar and the row, and between windows
inline constexpr double kDockMinimumWidth = 300;  // a shrunk window is never narrower
inline constexpr double kDockResizeTolerance = 0.5;
inline constexpr double kDockZoneMargin = 50;  // physical pixels around the bar

// Logical pixels: the bar's outer top-left and size, and its monitor's work
// area width (all divided by the bar's scale factor).
struct BarFrame {
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<double> available_width;
};
// Centre of the bar's bottom edge, 10 below it: where the row hangs.
struct DockAnchor {
  double x = 0, y = 0;
};
DockAnchor dock_anchor(const BarFrame& bar);

struct RowPlan {
  std::vector<double> widths;  // per entry, after shrinking
  std::vector<double> xs;      // left edges
};
// The row centred on anchor_x, windows 10 apart in the given order. When the
// row (gaps included) is wider than `available`, every width is scaled down
// by the same ratio and floored, but kept at least 300 wide.
RowPlan plan_docked_row(double anchor_x, std::span<const double> widths, std::optional<double> available);

// Whether a window of the drag's size with its top-left at (x, y) overlaps
// the bar's rectangle at the start of the drag grown by 50 on every side
// (touching counts).
bool in_dock_zone(const DockDrag& drag, double x, double y);

// Nearest integer, halves away from zero, held within the signed 32-bit
// range (NaN gives 0).
std::int32_t round_to_i32(double value);

}  // namespace kiru::windows
