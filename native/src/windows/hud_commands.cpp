/*
 * Moves the bar with the pointer and passes commands on to the notch strip. A drag start stores
 * the grab offset in HudDragState, moves subtract it from the pointer, and the end clears it, so
 * an empty offset is what marks that no drag is in progress.
 */
#include "windows/hud_commands.h"

#include "windows/dock_layout.h"
#include "windows/docking.h"
#include "windows/notch.h"
#include "windows/panel_behavior.h"

namespace kiru::windows {

Result<void> hud_drag_start(shell::App& app, HudDragState& drag, double mouse_x, double mouse_y) {
  auto main = app.get_window(shell::kMainWindow);
  if (!main) return error(std::string(kMainWindowNotFound));
  auto position = main->outer_position();
  if (!position) return error(position.error());
  // With the pointer at 540 and the bar's left edge at 500 the offset is 40, and a later pointer
  // at 700 puts the edge at 660. Moves reuse this one offset, so their rounding does not add up.
  return drag.with([&](std::optional<GrabOffset>& offset) {
    offset = GrabOffset{mouse_x - position->x, mouse_y - position->y};
  });
}

Result<void> hud_drag_move(shell::App& app, HudDragState& drag, double mouse_x, double mouse_y) {
  // The lock is not held while the window moves.
  auto offset = drag.with([](std::optional<GrabOffset>& o) { return o; });
  if (!offset) return error(offset.error());
  // The outer result tells whether the lock could be read, the inner optional whether a drag is in
  // progress; a move arriving after the end stops here.
  if (!*offset) return {};
  auto main = app.get_window(shell::kMainWindow);
  if (!main) return error(std::string(kMainWindowNotFound));
  return main->set_physical_position(round_to_i32(mouse_x - (*offset)->x), round_to_i32(mouse_y - (*offset)->y));
}

Result<void> hud_drag_end(HudDragState& drag) {
  return drag.with([](std::optional<GrabOffset>& offset) { offset.reset(); });
}

void apply_transparency(shell::App& app) {
  if (auto main = app.get_window(shell::kMainWindow)) make_window_transparent(*main);
}

bool has_notch(shell::App& app) { return query_notch_geometry(app).has_value(); }

Result<void> show_notch_notification(shell::App& app, std::string message, std::string notif_type,
                                     std::optional<std::uint64_t> duration_ms) {
  // A missing strip is an error here, whereas set_notch_interactive takes it as success.
  if (!app.get_window(kNotchLabel)) return error(std::string(kNotchWindowNotAvailable));
  Json payload;
  payload["message"] = std::move(message);
  payload["notifType"] = std::move(notif_type);
  // An absent duration takes the default; an explicit 0 is sent on as 0.
  payload["durationMs"] = duration_ms.value_or(kDefaultNotchDurationMs);
  app.emit(kNotchNotification, payload, shell::EventTarget::window(std::string(kNotchLabel)));
  return {};
}

Result<void> set_notch_interactive(shell::App& app, bool interactive) {
  auto strip = app.get_window(kNotchLabel);
  if (!strip) return {};
  return strip->set_ignore_cursor_events(!interactive);
}

}  // namespace kiru::windows
