/*
 * Works out docking geometry from plain numbers, with no state kept between calls. Row planning
 * settles the widths first and then places the left edges from them, while the zone test and the
 * rounding stand on their own.
 */
#include "windows/dock_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kiru::windows {

DockAnchor dock_anchor(const BarFrame& bar) { return {bar.x + bar.width * 0.5, bar.y + bar.height + kDockGap}; }

// For example, two widths of 500 with 505 available need 1010, so the ratio is 0.5; 250 is raised
// to 300, and around an anchor of 1000 the left edges are 695 and 1005.
RowPlan plan_docked_row(double anchor_x, std::span<const double> widths, std::optional<double> available) {
  RowPlan plan;
  plan.widths.assign(widths.begin(), widths.end());
  // Must come before the gap count, since size() - 1 would wrap around for an empty row.
  if (plan.widths.empty()) return plan;
  const double gaps = static_cast<double>(plan.widths.size() - 1) * kDockGap;
  const double sum = std::accumulate(plan.widths.begin(), plan.widths.end(), 0.0);
  if (available && gaps + sum > *available) {
    const double ratio = std::clamp(*available / (gaps + sum), 0.0, 1.0);
    for (double& width : plan.widths) width = std::max(std::floor(width * ratio), kDockMinimumWidth);
  }
  // Summed again because flooring and the minimum change the widths; the old sum would put the row
  // off centre.
  const double shrunk = std::accumulate(plan.widths.begin(), plan.widths.end(), 0.0);
  double x = anchor_x - (gaps + shrunk) * 0.5;
  for (double width : plan.widths) {
    plan.xs.push_back(x);
    x += width + kDockGap;
  }
  return plan;
}

bool in_dock_zone(const DockDrag& drag, double x, double y) {
  const bool outside = x + drag.window_width < drag.main_x - kDockZoneMargin ||
                       x > drag.main_x + drag.main_width + kDockZoneMargin ||
                       y + drag.window_height < drag.main_y - kDockZoneMargin ||
                       y > drag.main_y + drag.main_height + kDockZoneMargin;
  return !outside;
}

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // Limits are tested before the cast, which is undefined for a value out of range; infinities end
  // here too.
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace kiru::windows
