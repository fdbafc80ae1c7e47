/*
 * Finds the camera housing on the screen that holds the main window and puts a small click-through
 * panel under it. The screen is read on the main thread, directly or by a bounded wait from
 * another thread, and the gap between the two areas beside the housing becomes a rectangle in
 * physical pixels. That rectangle then sizes and places a window that is built hidden and turned
 * into a panel before it is shown.
 */
#include "windows/notch.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "windows/dock_preferences/dock_preferences.h"
#include "core/logging/log.h"
#include "windows/panel_behavior.h"
#include "shell/platform/desktop.h"

namespace kiru::windows {

std::optional<NotchGeometry> notch_from_screen(const platform::MainScreenTop& top, const MonitorFrame& monitor) {
  if (top.safe_area_top <= 0) return std::nullopt;
  const double left = top.auxiliary_top_left.x + top.auxiliary_top_left.width;
  // The notch is the gap between the areas: a left area from 0 to 650 and a right one from 850
  // give 200 points, so x 1300 and width 400 at scale 2 on a monitor at 0.
  const double width = std::max(0.0, top.auxiliary_top_right.x - left);
  if (width <= 0) return std::nullopt;
  const double s = monitor.scale;
  return NotchGeometry{left * s + monitor.x, monitor.y, width * s, top.safe_area_top * s, s};
}

namespace {
std::optional<NotchGeometry> read_on_main(shell::App& app) {
  auto top = platform::main_screen_top();
  if (!top) return std::nullopt;
  auto main = app.get_window(shell::kMainWindow);
  if (!main) return std::nullopt;
  // The notch sits on the bar's monitor, which need not start at the screen's origin.
  auto monitor = main->current_monitor();
  if (!monitor || !*monitor) return std::nullopt;
  const auto& m = **monitor;
  return notch_from_screen(*top, MonitorFrame{static_cast<double>(m.position.x), static_cast<double>(m.position.y), m.scale});
}
}  // namespace

std::optional<NotchGeometry> query_notch_geometry(shell::App& app) {
  if (app.on_main_thread()) return read_on_main(app);
  auto answer = app.call_on_main([&app] { return read_on_main(app); }, kNotchQueryTimeout);
  // A timed-out call and a screen without a notch both come out as nullopt, so callers can't tell
  // them apart.
  return answer ? *answer : std::nullopt;
}

StripFrame notch_strip_frame(const NotchGeometry& n) {
  auto round = [](double v) { return static_cast<long>(std::round(v)); };  // halves away from zero
  return StripFrame{round(n.x + n.width / 2 - (kNotchStripWidth * n.scale) / 2), round(n.y),
                    round(kNotchStripWidth * n.scale), round(kNotchStripHeight * n.scale)};
}

void create_notch_strip(shell::App& app, const NotchGeometry& notch) {
  config::WindowOptions options;
  options.label = std::string(kNotchLabel);
  options.url = std::string(kNotchUrl);
  options.init_script = std::string(kNotchInitScript);
  options.visible = false;
  auto made = app.create_window(options);
  if (!made) {
    log::target()->error(fmt::runtime(kNotchCreateFailed), made.error());
    return;
  }
  const auto& strip = *made;
  const auto frame = notch_strip_frame(notch);
  // The frame is in physical pixels and is divided back to points for the setters; a scale of 0 or
  // less counts as 1, which avoids a division by zero.
  const double s = notch.scale > 0 ? notch.scale : 1;
  (void)strip.set_size(static_cast<int>(std::lround(frame.width / s)), static_cast<int>(std::lround(frame.height / s)));
  (void)strip.set_position(static_cast<int>(std::lround(frame.x / s)), static_cast<int>(std::lround(frame.y / s)));
  make_window_transparent(strip);
  (void)platform::set_activation_policy(platform::ActivationPolicy::Accessory);
  convert_window_to_panel(app, strip);
  (void)strip.show();
  dock_preferences::apply_dock_policy(app);
  (void)strip.set_ignore_cursor_events(true);
}

}  // namespace kiru::windows
