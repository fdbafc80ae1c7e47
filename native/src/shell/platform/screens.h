#pragma once
// What the desktop tells about its screens: each monitor's work area, and
// the main screen's top edge, where a camera housing ("notch") shows as a top
// safe-area inset with a gap between the two auxiliary top areas. Linux
// screens have no notch.

#include <chrono>
#include <optional>
#include <vector>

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

// The work area of every monitor (the monitor without the desktop's panels
// and docks, as the window manager reports it; the whole monitor without
// one), in the toolkit's logical units, in the display's monitor order.
// Asked like main_screen_top; empty without a display or an answer in time.
std::vector<ScreenRect> monitor_work_areas();

}  // namespace kiru::platform
