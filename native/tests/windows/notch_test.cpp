#include <gtest/gtest.h>

#include "windows/notch.h"

namespace kiru::windows {
namespace {

platform::MainScreenTop top(double inset, double left_end, double right_start) {
  return platform::MainScreenTop{inset, {0, 0, left_end, inset}, {right_start, 0, 1512 - right_start, inset}};
}

TEST(Notch, FoundOnlyWithAnInsetAndAGapBetweenTheTopAreas) {
  EXPECT_FALSE(notch_from_screen(top(0, 662, 850), {0, 0, 2}));    // no inset: no notch, whatever the areas say
  EXPECT_FALSE(notch_from_screen(top(32, 662, 662), {0, 0, 2}));   // right area starts where the left one ends
  EXPECT_FALSE(notch_from_screen(top(32, 700, 650), {0, 0, 2}));   // overlapping areas
  EXPECT_FALSE(notch_from_screen(platform::MainScreenTop{}, {0, 0, 1}));  // a Linux screen

  auto notch = notch_from_screen(top(32, 662, 850), {100, 20, 2});
  ASSERT_TRUE(notch);
  EXPECT_EQ(*notch, (NotchGeometry{662 * 2 + 100, 20, 188 * 2, 64, 2}));
}

TEST(Notch, StripIsCentredOnTheNotchAtTheTopOfTheScreen) {
  struct Case {
    NotchGeometry notch;
    StripFrame frame;
  };
  const Case cases[] = {
      // scale 2: 800 x 160 physical pixels, centre on the notch's centre
      {{1324, 0, 376, 64, 2}, {1324 + 188 - 400, 0, 800, 160}},
      {{600, 0, 200, 32, 1}, {500, 0, 400, 80}},
      // halves round away from zero
      {{600.5, 10, 200, 32, 1}, {501, 10, 400, 80}},
      {{0, 0, 0, 0, 1.25}, {-250, 0, 500, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(notch_strip_frame(c.notch), c.frame) << c.notch.x << " scale " << c.notch.scale;
}

}  // namespace
}  // namespace kiru::windows
