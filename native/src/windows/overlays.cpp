/*
 * Swaps the docked windows for an overlay and back again. Opening an overlay hides the other
 * overlays, records which docked windows were visible, hides those and moves the overlay under the
 * bar; closing it takes the record, shows the windows it names and lays out the docked row again.
 * OverlayMemory carries the record between the two calls and holds at most one set at a time. When
 * the bar moves, the docked row and the visible overlays are placed again around its new position.
 */
#include "windows/overlays.h"

#include <optional>

#include "shell/platform/desktop.h"
#include "windows/docking.h"
#include "windows/visibility.h"

namespace kiru::windows {
namespace {

// The dockable windows an overlay takes the place of, in order.
constexpr std::array<std::string_view, 3> kReplaced = {"listen", "context", "input"};

bool exists_and_visible(shell::App& app, std::string_view label) {
  auto window = app.get_window(label);
  return window && window->is_visible();
}

// Centred under the bar, or where the fit puts it; a failed move is dropped.
Result<void> move_under_bar(shell::App& app, const shell::Window& overlay, const BarFrame& bar) {
  auto scale = overlay.scale_factor();
  if (!scale) return error(scale.error());
  auto size = overlay.outer_size();
  if (!size) return error(size.error());
  // The outer size is physical while the bar frame and the fit are logical: a width of 1200 at
  // scale 2 is 600 here.
  const double width = size->width / *scale, height = size->height / *scale;
  const LogicalPosition at = overlay_position(bar, width);
  const Rect fitted = fit_near_bar(app, bar, Rect{at.x, at.y, width, height});
  (void)overlay.set_logical_position(fitted.x, fitted.y);
  return {};
}

}  // namespace

// A bar at x 100, 500 wide, puts an overlay 300 wide at 100 + 200 * 0.5 = 200. An overlay wider
// than the bar sticks out equally on both sides: 700 wide gives x 0.
LogicalPosition overlay_position(const BarFrame& bar, double overlay_width) {
  return {bar.x + (bar.width - overlay_width) * 0.5, bar.y + bar.height + kDockGap};
}

Result<void> place_overlay_panel(shell::App& app, OverlayKind kind, OverlayMemory& memory) {
  // Read before anything is hidden, so a bar that can't be read leaves the screen as it was.
  auto bar = read_bar_frame(app);
  if (!bar) return error(bar.error());

  for (OverlayKind other : other_overlays(kind)) {
    const std::string_view label = overlay_label(other);
    if (auto window = app.get_window(label); window && window->is_visible()) {
      (void)window->hide();
      emit_window_visibility_changed(app, label, false);
    }
  }

  // The visibility has to be read before the loop below hides these windows, otherwise the record
  // would be all false and closing the overlay would bring nothing back.
  const bool listen = exists_and_visible(app, kReplaced[0]);
  const bool context = exists_and_visible(app, kReplaced[1]);
  const bool input = exists_and_visible(app, kReplaced[2]);
  auto recorded = memory.with([&](OverlayFlags& flags) {
    // An overlay replacing another keeps the first one's record.
    if (!flags.captured) flags = OverlayFlags{listen, context, input, true};
    return flags;
  });
  if (!recorded) return error(recorded.error());

  const std::array<bool, 3> was_visible = {recorded->listen, recorded->context, recorded->input};
  for (std::size_t i = 0; i < kReplaced.size(); ++i) {
    if (auto window = app.get_window(kReplaced[i])) {
      (void)window->hide();
      if (was_visible[i]) emit_window_visibility_changed(app, kReplaced[i], false);
    }
  }

  auto overlay = app.get_window(overlay_label(kind));
  if (!overlay) return {};
  return move_under_bar(app, *overlay, *bar);
}

Result<void> close_overlay_panel(shell::App& app, OverlayKind kind, OverlayMemory& memory, DockState& dock) {
  const std::string_view label = overlay_label(kind);
  if (auto overlay = app.get_window(label)) {
    (void)overlay->hide();
    emit_window_visibility_changed(app, label, false);
  }
  // The record is copied and reset under one lock, so it is used up once and the next overlay
  // captures a fresh set. This happens even when the overlay's window does not exist; with nothing
  // captured the copy is all false and no window is shown.
  auto recorded = memory.with([](OverlayFlags& flags) {
    OverlayFlags copy = flags;
    flags = OverlayFlags{};
    return copy;
  });
  if (!recorded) return error(recorded.error());
  const std::array<bool, 3> restore = {recorded->listen, recorded->context, recorded->input};
  for (std::size_t i = 0; i < kReplaced.size(); ++i) {
    if (!restore[i]) continue;
    if (auto window = app.get_window(kReplaced[i])) {
      (void)window->show();
      emit_window_visibility_changed(app, kReplaced[i], true);
    }
  }
  return position_docked_windows(app, dock);
}

void hide_overlay_panels(shell::App& app) {
  for (OverlayKind kind : {OverlayKind::Panel, OverlayKind::Notes}) {
    const std::string_view label = overlay_label(kind);
    if (auto window = app.get_window(label); window && window->is_visible()) {
      (void)window->hide();
      emit_window_visibility_changed(app, label, false);
    }
  }
}

// The docked row is laid out first and its result dropped, so a failure there does not keep the
// overlays from following. Hidden overlays are skipped, as place_overlay_panel positions them when
// they open.
void follow_bar(shell::App& app, DockState& dock) {
  (void)position_docked_windows(app, dock);
  auto bar = read_bar_frame(app);
  if (!bar) return;
  for (OverlayKind kind : {OverlayKind::Panel, OverlayKind::Notes, OverlayKind::Help})
    if (auto window = app.get_window(overlay_label(kind)); window && window->is_visible())
      (void)move_under_bar(app, *window, *bar);
}

void follow_bar_moves(shell::App& app, const shell::Window& bar) {
  void* native = bar.native_handle();
  if (!native) return;
  // Posted, so it comes after the child windows' own move by the bar's delta.
  platform::on_window_moved(native, [&app] {
    (void)app.post_to_main([&app] {
      // The dock state is looked up when the task runs, so the listener may be added before the
      // state is registered; until then a move does nothing.
      if (auto dock = app.state().get<DockState>()) follow_bar(app, *dock);
    });
  });
}

}  // namespace kiru::windows
