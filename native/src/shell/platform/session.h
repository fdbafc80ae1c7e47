#pragma once
// Which kind of desktop session the app runs in. The windows are X11 clients
// in every session (XWayland under Wayland); what differs is how global
// shortcuts and screen images reach the desktop: X11 key grabs and root
// window grabs see only X11 clients, so a Wayland session goes through the
// desktop portals instead, when it has them.

#include <string_view>

namespace kiru::platform {

enum class SessionKind { X11, Wayland };

// From the two variables the session sets: XDG_SESSION_TYPE "wayland" (any
// case) or a non-empty WAYLAND_DISPLAY make a Wayland session.
SessionKind session_kind(std::string_view xdg_session_type, std::string_view wayland_display);
// The same, read from this process's environment.
SessionKind current_session_kind();

}  // namespace kiru::platform
