// The docking arithmetic as tables: the row under the bar, the dock zone,
// drag rounding, and where an overlay and the opacity popover go.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "windows/dock_layout.h"
#include "windows/overlays.h"

namespace kiru::windows {
namespace {

TEST(DockRow, LaysOutCentredAndShrinksOnlyWhenTooWide) {
  struct Case {
    const char* name;
    double anchor_x;
    std::vector<double> widths;
    std::optional<double> available;
    std::vector<double> want_widths, want_xs;
  };
  const std::vector<Case> cases = {
      {"one window under a centre at 600", 600, {760}, 1500, {760}, {220}},
      {"listen and input on 1500", 750, {1080, 760}, 1500, {875, 616}, {750 - 1501 * 0.5, 750 - 1501 * 0.5 + 885}},
      {"exactly as wide as the work area", 500, {495, 495}, 1000, {495, 495}, {0, 505}},
      {"no work area known", 500, {1080, 760}, std::nullopt, {1080, 760}, {500 - 925, 500 - 925 + 1090}},
      {"shrunk below the floor", 100, {1080, 760}, 200, {300, 300}, {100 - 305, 100 - 305 + 310}},
      {"nothing docked", 100, {}, 1000, {}, {}},
  };
  for (const Case& c : cases) {
    RowPlan plan = plan_docked_row(c.anchor_x, c.widths, c.available);
    EXPECT_EQ(plan.widths, c.want_widths) << c.name;
    ASSERT_EQ(plan.xs.size(), c.want_xs.size()) << c.name;
    for (std::size_t i = 0; i < c.want_xs.size(); ++i) EXPECT_DOUBLE_EQ(plan.xs[i], c.want_xs[i]) << c.name << " #" << i;
  }
}

// The anchor is in logical pixels: physical values over the scale factor.
TEST(DockRow, AnchorHangsTenBelowTheBarAtBothScales) {
  for (double scale : {1.0, 2.0}) {
    // A bar at physical (400, 60), 400 x 80: logical (400/s, 60/s), 400/s x 80/s.
    BarFrame bar{400 / scale, 60 / scale, 400 / scale, 80 / scale, std::nullopt};
    DockAnchor anchor = dock_anchor(bar);
    EXPECT_DOUBLE_EQ(anchor.x, 600 / scale) << scale;
    EXPECT_DOUBLE_EQ(anchor.y, 140 / scale + 10) << scale;
  }
}

TEST(DockZone, TouchingTheGrownBarIsInsideOnePixelMoreIsOut) {
  // Bar at (1000, 100), 400 x 60; a window 200 x 100.
  DockDrag drag;
  drag.main_x = 1000, drag.main_y = 100, drag.main_width = 400, drag.main_height = 60;
  drag.window_width = 200, drag.window_height = 100;
  struct Case {
    double x, y;
    bool in;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1000 - 50 - 200, 100, true},   // right edge exactly 50 left of the bar
           {1000 - 51 - 200, 100, false},  // one pixel further
           {1400 + 50, 100, true},         // left edge 50 right of the bar
           {1400 + 51, 100, false},
           {1100, 100 - 50 - 100, true},  // bottom edge 50 above
           {1100, 100 - 51 - 100, false},
           {1100, 160 + 50, true},  // top edge 50 below
           {1100, 160 + 50.5, false},
           {1100, 120, true},  // on the bar
       }) {
    EXPECT_EQ(in_dock_zone(drag, c.x, c.y), c.in) << c.x << ", " << c.y;
  }
}

TEST(DockDragRounding, HalvesAwayFromZeroWithinSigned32Bits) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    double value;
    std::int32_t rounded;
  };
  for (const Case& c : std::initializer_list<Case>{{0.5, 1},
                                                   {-0.5, -1},
                                                   {1.4999, 1},
                                                   {-2.5, -3},
                                                   {2.5, 3},
                                                   {1e12, kMax},
                                                   {-1e12, kMin},
                                                   {2147483647.4, kMax},
                                                   {-2147483648.4, kMin},
                                                   {std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(round_to_i32(c.value), c.rounded) << c.value;
  }
}

TEST(OverlayPlacement, CentredUnderTheBarEvenWhenWiderThanIt) {
  BarFrame bar{200, 30, 420, 40, std::nullopt};
  EXPECT_EQ(overlay_position(bar, 900), (LogicalPosition{-40, 80}));
  EXPECT_EQ(overlay_position(bar, 420), (LogicalPosition{200, 80}));
}

}  // namespace
}  // namespace kiru::windows
