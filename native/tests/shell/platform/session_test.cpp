#include <gtest/gtest.h>

#include "shell/platform/session.h"

namespace kiru::platform {
namespace {

TEST(SessionKind, WaylandWhenEitherVariableSaysSo) {
  struct Case {
    const char* session_type;
    const char* wayland_display;
    SessionKind kind;
  };
  const Case cases[] = {
      {"", "", SessionKind::X11},
      {"x11", "", SessionKind::X11},
      {"tty", "", SessionKind::X11},
      {"wayland", "", SessionKind::Wayland},
      {"Wayland", "", SessionKind::Wayland},
      {"", "wayland-0", SessionKind::Wayland},
      // An X11 session with a nested compositor's socket announced is still one where grabs miss Wayland clients.
      {"x11", "wayland-1", SessionKind::Wayland},
      {"waylandish", "", SessionKind::X11},
      {"waylan", "", SessionKind::X11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_kind(c.session_type, c.wayland_display), c.kind) << c.session_type << " / " << c.wayland_display;
}

}  // namespace
}  // namespace kiru::platform
