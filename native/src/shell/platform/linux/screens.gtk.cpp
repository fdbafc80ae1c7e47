// X11 screens have no camera housing: no top safe-area inset, no auxiliary areas.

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
}  // namespace

std::optional<MainScreenTop> main_screen_top() {
  auto top = call_on_main_context(read_main_screen_top, kMainScreenQueryTimeout);
  return top ? *top : std::nullopt;
}

}  // namespace kiru::platform
