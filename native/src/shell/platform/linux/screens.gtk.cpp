// Monitors through GDK. X11 screens have no camera housing: no top safe-area
// inset, no auxiliary areas.

#include <gdk/gdk.h>

#include "shell/platform/linux/main_context.h"
#include "shell/platform/screens.h"

namespace kiru::platform {

namespace {
std::optional<MainScreenTop> read_main_screen_top() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !gdk_display_get_primary_monitor(display)) {
    if (!display || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
  }
  return MainScreenTop{};
}

std::vector<ScreenRect> read_work_areas() {
  std::vector<ScreenRect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    // GDK reads _NET_WORKAREA (and the struts of multi-monitor setups) here.
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    areas.push_back({double(work.x), double(work.y), double(work.width), double(work.height)});
  }
  return areas;
}
}  // namespace

std::optional<MainScreenTop> main_screen_top() {
  auto top = call_on_main_context(read_main_screen_top, kMainScreenQueryTimeout);
  return top ? *top : std::nullopt;
}

std::vector<ScreenRect> monitor_work_areas() {
  auto areas = call_on_main_context(read_work_areas, kMainScreenQueryTimeout);
  return areas ? std::move(*areas) : std::vector<ScreenRect>{};
}

}  // namespace kiru::platform
