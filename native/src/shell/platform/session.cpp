#include "shell/platform/session.h"

#include <cctype>
#include <cstdlib>

namespace kiru::platform {

SessionKind session_kind(std::string_view xdg_session_type, std::string_view wayland_display) {
  constexpr std::string_view kWayland = "wayland";
  bool named = xdg_session_type.size() == kWayland.size();
  for (std::size_t i = 0; named && i < kWayland.size(); ++i)
    named = std::tolower(static_cast<unsigned char>(xdg_session_type[i])) == kWayland[i];
  return named || !wayland_display.empty() ? SessionKind::Wayland : SessionKind::X11;
}

SessionKind current_session_kind() {
  auto read = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
  };
  return session_kind(read("XDG_SESSION_TYPE"), read("WAYLAND_DISPLAY"));
}

}  // namespace kiru::platform
