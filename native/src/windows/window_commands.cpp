/*
 * Puts the bodies behind the window and dock commands, nearly all of them one call into the
 * docking, overlay, panel and onboarding modules. Open handlers move their shared pointers on to
 * the callee, while close and drag handlers pass the state by reference for the length of the
 * call. The listen and input closes share one sequence in close_dockable, which hides the window,
 * lays the row out again and then tells the listeners.
 */
#include "windows/window_commands.h"

#include "windows/docking.h"
#include "windows/onboarding_windows.h"
#include "windows/overlays.h"
#include "windows/panel_windows.h"
#include "windows/visibility.h"

namespace kiru::windows::window_handlers {
namespace {

// Hide, re-lay out the row, then announce; no announcement when the layout fails.
Result<void> close_dockable(shell::App& app, DockState& dock, std::string_view label) {
  // Hiding comes before the layout so that the row is placed with this window already gone. For
  // "input" this call also stops the screen watch. It returns nothing, so a failed hide does not
  // keep the layout from running.
  hide_window_by_label(app, label);
  // On failure the window stays hidden and the layout's error goes back to the caller.
  if (auto laid = position_docked_windows(app, dock); !laid) return laid;
  emit_window_visibility_changed(app, label, false);
  return {};
}

}  // namespace

Result<void> open_listen_window(shell::App& app, DockPtr dock) { return show_listen_window(app, std::move(dock)); }
Result<void> close_listen_window(shell::App& app, DockState& dock) { return close_dockable(app, dock, "listen"); }
Result<void> open_context_window(shell::App& app, DockPtr dock) { return show_context_window(app, std::move(dock)); }
// Closes under the label "input": the hide, the stop of the screen watch and the announcement are
// those of the input window, and listeners get "input" as the label.
Result<void> close_context_window(shell::App& app, DockState& dock) { return close_input_window(app, dock); }
Result<void> open_input_window(shell::App& app, DockPtr dock) { return show_input_window(app, std::move(dock)); }
Result<void> close_input_window(shell::App& app, DockState& dock) { return close_dockable(app, dock, "input"); }

// The dock is accepted because the command row supplies it, and is dropped unused; only the
// overlay memory goes on.
Result<void> open_panel_window(shell::App& app, DockPtr, MemoryPtr memory) {
  return show_panel_window(app, std::move(memory));
}
Result<void> close_panel_window(shell::App& app, OverlayMemory& memory, DockState& dock) {
  return close_overlay_panel(app, OverlayKind::Panel, memory, dock);
}
Result<void> open_notes_window(shell::App& app, DockPtr, MemoryPtr memory) {
  return show_notes_window(app, std::move(memory));
}
Result<void> close_notes_window(shell::App& app, OverlayMemory& memory, DockState& dock) {
  return close_overlay_panel(app, OverlayKind::Notes, memory, dock);
}
Result<void> open_help_window(shell::App& app, DockPtr dock, MemoryPtr memory) {
  return show_help_window(app, std::move(dock), std::move(memory));
}

Result<void> open_hub_brightness_window(shell::App& app, double content_center_y, double content_right_x) {
  return show_hub_brightness_window(app, content_center_y, content_right_x);
}
// Only hides: the dock row is not laid out again and no visibility change is announced from here.
void close_hub_brightness_window(shell::App& app) { hide_window_by_label(app, "hubbrightness"); }

Result<void> open_detached_note_window(shell::App& app, std::string note_id, std::optional<std::string> title,
                                       std::optional<double> width, std::optional<double> height) {
  return show_detached_note_window(app, DetachedNote{std::move(note_id), std::move(title), width, height});
}
// The callee has the same name, so it must be qualified: an unqualified call would find this
// handler first and call itself without end.
void close_detached_note_window(shell::App& app, std::string note_id) {
  windows::close_detached_note_window(app, note_id);
}

Result<void> open_auth_window(shell::App& app) { return build_auth_window(app); }
void close_auth_window(shell::App& app) { close_onboarding_window(app, OnboardingKind::Auth); }
Result<void> open_permissions_window(shell::App& app) { return build_permissions_window(app); }
void close_permissions_window(shell::App& app) { close_onboarding_window(app, OnboardingKind::Permissions); }
Result<void> open_update_window(shell::App& app) { return build_update_window(app); }
void show_update_window(shell::App& app) { windows::show_update_window(app); }
void close_update_window(shell::App& app) { close_onboarding_window(app, OnboardingKind::Update); }

Result<Json> dock_get_state(DockState& dock) { return windows::dock_get_state(dock); }
Result<void> dock_drag_start(shell::App& app, DockState& dock, DockWindow window, double mouse_x, double mouse_y) {
  return windows::dock_drag_start(app, dock, window, mouse_x, mouse_y);
}
Result<void> dock_drag_move(shell::App& app, DockState& dock, DockWindow window, double mouse_x, double mouse_y) {
  return windows::dock_drag_move(app, dock, window, mouse_x, mouse_y);
}
Result<void> dock_drag_end(shell::App& app, DockState& dock, DockWindow window) {
  return windows::dock_drag_end(app, dock, window);
}
Result<void> dock_reflow(shell::App& app, DockState& dock) { return windows::dock_reflow(app, dock); }

}  // namespace kiru::windows::window_handlers
