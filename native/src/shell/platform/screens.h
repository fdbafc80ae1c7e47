#pragma once
// What the desktop tells about the main screen's top edge: a camera housing
// ("notch") shows as a top safe-area inset with a gap between the two
// auxiliary top areas. Linux screens have no notch.

#include <chrono>
#include <optional>

namespace kiru::platform {

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;  // points
};

struct MainScreenTop {
  double safe_area_top = 0;  // points
  ScreenRect auxiliary_top_left;
  ScreenRect auxiliary_top_right;
};

// Asked on the main thread (from another thread it waits at most
// kMainScreenQueryTimeout for it). Nothing when there is no main screen.
inline constexpr std::chrono::milliseconds kMainScreenQueryTimeout{500};
std::optional<MainScreenTop> main_screen_top();

}  // namespace kiru::platform
