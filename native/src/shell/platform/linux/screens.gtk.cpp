// X11 screens have no camera housing: no top safe-area inset, no auxiliary areas.

#include <gdk/gdk.h>

#include "shell/platform/screens.h"

namespace kiru::platform {

std::optional<MainScreenTop> main_screen_top() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !gdk_display_get_primary_monitor(display)) {
    if (!display || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
  }
  return MainScreenTop{};
}

}  // namespace kiru::platform
