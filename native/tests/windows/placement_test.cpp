// Where a window placed around the bar may go, as tables: inside the work
// area it keeps its position; partly outside on any side it moves the least
// distance in; when that would put it over the bar it goes beside the bar;
// larger than the work area it starts at the area's edge; with two monitors
// the bar's own monitor counts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "windows/dock_layout.h"
#include "windows/overlays.h"
#include "windows/placement.h"

namespace kiru::windows {
namespace {

std::string show(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

void expect_rect(const Rect& got, const Rect& want, const std::string& name) {
  EXPECT_DOUBLE_EQ(got.x, want.x) << name << ": got " << show(got);
  EXPECT_DOUBLE_EQ(got.y, want.y) << name << ": got " << show(got);
  EXPECT_DOUBLE_EQ(got.width, want.width) << name << ": got " << show(got);
  EXPECT_DOUBLE_EQ(got.height, want.height) << name << ": got " << show(got);
}

// One 1920 x 1080 monitor with a 30 px panel at its top.
const std::vector<Rect> kOneMonitor = {{0, 30, 1920, 1050}};
// The bar where the start puts it: centred, 8 below the work area's top.
const Rect kTopBar{750, 38, 420, 58};

TEST(PlaceNearBar, OneMonitor) {
  struct Case {
    const char* name;
    Rect wanted, bar, want;
  };
  const std::vector<Case> cases = {
      {"inside: the arithmetic stands", {420, 106, 1080, 520}, kTopBar, {420, 106, 1080, 520}},
      {"off the left edge (the overlay at -40)", {-40, 106, 900, 600}, {200, 38, 420, 58}, {0, 106, 900, 600}},
      {"off the right edge", {1500, 106, 760, 400}, kTopBar, {1160, 106, 760, 400}},
      {"over the top, under the panel", {600, 10, 300, 40}, {0, 500, 200, 58}, {600, 30, 300, 40}},
      {"off the bottom, room below the bar", {420, 700, 1080, 520}, {750, 100, 420, 58}, {420, 560, 1080, 520}},
      // Pulled up into the area it would cover the bar: above it instead.
      {"off the bottom under a low bar", {420, 1010, 1080, 520}, {750, 942, 420, 58}, {420, 412, 1080, 520}},
      // The centred bar of a first start: listen runs past the bottom, pulled up it would cover
      // the bar, and above there is no room either: it stays below, cut to the room there.
      {"listen under a vertically centred bar", {420, 579, 1080, 520}, {750, 511, 420, 58}, {420, 579, 1080, 501}},
      {"wider than the work area", {-200, 106, 2400, 300}, kTopBar, {0, 106, 2400, 300}},
      // Pulled in it would cover the bar; beside the bar it fits, left being nearer than right.
      {"tall, beside the bar", {700, 600, 500, 900}, {750, 500, 420, 58}, {240, 180, 500, 900}},
      // Too wide to go beside the bar, too tall for either side: cut to the room below.
      {"taller than the room on both sides", {400, 600, 1200, 900}, {750, 500, 420, 58}, {400, 568, 1200, 512}},
      // Over the bar's right end: below it is nearer than right of it.
      {"over the bar's right end", {1115, 47, 240, 40}, kTopBar, {1115, 106, 240, 40}},
  };
  for (const Case& c : cases) expect_rect(place_near_bar(c.wanted, c.bar, kOneMonitor, kDockGap, 0), c.want, c.name);
}

TEST(PlaceNearBar, NeverCutBelowTheMinimumHeight) {
  // 900 tall, at least 700: neither side has 700, so it goes below the bar at 700 and runs off
  // the area rather than over the bar.
  const Rect got = place_near_bar({400, 600, 1200, 900}, {750, 500, 420, 58}, kOneMonitor, kDockGap, 700);
  expect_rect(got, {400, 568, 1200, 700}, "minimum 700");
  // With more room above than below and enough for the minimum, above.
  const Rect above = place_near_bar({400, 900, 1200, 900}, {750, 800, 420, 58}, kOneMonitor, kDockGap, 500);
  expect_rect(above, {400, 30, 1200, 760}, "cut above the bar");
}

TEST(PlaceNearBar, TwoMonitors) {
  // A 1920 x 1080 monitor on the left and a 1280 x 1024 one on its right, each with a 30 px panel.
  const std::vector<Rect> two = {{0, 30, 1920, 1050}, {1920, 30, 1280, 994}};
  struct Case {
    const char* name;
    Rect wanted, bar, want;
  };
  const std::vector<Case> cases = {
      {"across the seam, bar on the left", {1500, 106, 760, 400}, {1600, 38, 300, 58}, {1160, 106, 760, 400}},
      {"across the seam, bar on the right", {1800, 106, 760, 400}, {2000, 38, 300, 58}, {1920, 106, 760, 400}},
      {"off the right monitor's shorter bottom", {2200, 700, 760, 400}, {2300, 100, 420, 58}, {2200, 624, 760, 400}},
      {"inside the right monitor", {2200, 106, 760, 400}, {2300, 38, 420, 58}, {2200, 106, 760, 400}},
      // The bar's centre below the right monitor's shorter bottom, on neither: the one it overlaps.
      {"bar centre on no monitor", {1700, 106, 760, 400}, {1950, 1000, 420, 58}, {1920, 106, 760, 400}},
  };
  for (const Case& c : cases) expect_rect(place_near_bar(c.wanted, c.bar, two, kDockGap, 0), c.want, c.name);
}

TEST(PlaceNearBar, WorkAreaOfTheBar) {
  const std::vector<Rect> two = {{0, 0, 1000, 800}, {1000, 0, 1000, 800}};
  EXPECT_DOUBLE_EQ(work_area_of({900, 10, 300, 50}, two)->x, 1000) << "centre on the right";
  EXPECT_DOUBLE_EQ(work_area_of({-500, 10, 300, 50}, two)->x, 0) << "off every monitor: the nearest";
  EXPECT_FALSE(work_area_of({0, 0, 10, 10}, {}).has_value());
  // No work area known: nothing moves.
  expect_rect(place_near_bar({-40, 80, 900, 600}, {200, 12, 420, 58}, {}, kDockGap, 0), {-40, 80, 900, 600}, "no areas");
}

// The overlay arithmetic stands where it fits and is only corrected where it does not.
TEST(PlaceNearBar, KeepsTheOverlayArithmeticInside) {
  const BarFrame bar{750, 38, 420, 58, std::nullopt};
  const LogicalPosition at = overlay_position(bar, 900);
  expect_rect(place_near_bar({at.x, at.y, 900, 600}, {bar.x, bar.y, bar.width, bar.height}, kOneMonitor, kDockGap, 0),
              {510, 106, 900, 600}, "settings under a centred bar");
}

}  // namespace
}  // namespace kiru::windows
