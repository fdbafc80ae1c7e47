#pragma once
// The notch strip: a small click-through panel centred under the camera
// housing of a screen that has one, for short notifications.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "shell/shell.h"
#include "shell/platform/screens.h"

namespace kiru::windows {

inline constexpr std::string_view kNotchLabel = "notch";
inline constexpr std::string_view kNotchUrl = "/#/notch";
inline constexpr std::string_view kNotchInitScript = "window.location.hash = '#/notch';";
inline constexpr double kNotchStripWidth = 400;  // points
inline constexpr double kNotchStripHeight = 80;
inline constexpr std::chrono::milliseconds kNotchQueryTimeout{500};
inline constexpr std::string_view kNotchCreateFailed = "Failed to create notch window: {}";

// Physical pixels of the monitor that holds "main".
struct NotchGeometry {
  double x = 0, y = 0, width = 0, height = 0, scale = 1;
  friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

struct MonitorFrame {
  double x = 0, y = 0;  // physical position
  double scale = 1;
};

// The notch from the screen's top areas and the monitor of "main"; nothing without one.
std::optional<NotchGeometry> notch_from_screen(const platform::MainScreenTop& top, const MonitorFrame& monitor);

// Main thread reads directly; other threads wait at most kNotchQueryTimeout.
std::optional<NotchGeometry> query_notch_geometry(shell::App& app);

// Size and position of the strip in physical pixels: 400 x 80 points centred on
// the notch, its top on the screen's top edge (halves rounded away from zero).
struct StripFrame {
  long x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const StripFrame&, const StripFrame&) = default;
};
StripFrame notch_strip_frame(const NotchGeometry& notch);

// Builds and shows the strip; a build failure is logged and the start goes on.
void create_notch_strip(shell::App& app, const NotchGeometry& notch);

}  // namespace kiru::windows
