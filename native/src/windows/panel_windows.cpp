/*
 * Creates the app's floating panels and brings existing ones back to the front. Each show call
 * first looks for a window with its label: a found one is reused, a missing one is built hidden
 * from its table entry and presented by a task posted to the main thread. Dockable windows hide
 * the settings and notes overlays and are docked under the bar, overlays are placed through the
 * overlay memory, and the brightness popover sits beside the bar. Shared pointers to the dock
 * state and memory are passed in by the caller.
 */
#include "windows/panel_windows.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "shell/platform/desktop.h"
#include "windows/dock_preferences/dock_preferences.h"
#include "windows/docking.h"
#include "windows/panel_behavior.h"
#include "windows/visibility.h"

namespace kiru::windows {
namespace {

// Every label but "listen" maps to Input, so this is meant for the two dockable windows alone.
DockWindow dock_window_of(std::string_view label) { return label == "listen" ? DockWindow::Listen : DockWindow::Input; }

// The first steps every presenter shares: no Dock icon, see-through, a panel,
// shown, the Dock icon back if wanted, repaired on focus changes, shown again.
void present_as_panel(shell::App& app, const shell::Window& window) {
  (void)platform::set_activation_policy(platform::ActivationPolicy::Accessory);
  make_window_transparent(window);
  convert_window_to_panel(app, window);
  (void)window.show();
  dock_preferences::apply_dock_policy(app);
  add_window_focus_listener(app, window, window.label());
  (void)window.show();
}

// The window gets a position under the bar while it is still hidden, so it does not first appear
// at the screen's centre, where its options put it. Docking then sets its final place; if that
// fails the error is logged, and the window stays shown and is still announced as visible.
void present_dockable_window(shell::App& app, const shell::Window& window, DockState& dock) {
  if (auto at = listen_position_under_main(app)) (void)window.set_logical_position(at->x, at->y);
  present_as_panel(app, window);
  const DockWindow which = dock_window_of(window.label());
  if (auto docked = dock_window_under_main(app, which, dock); !docked)
    log::target()->error(fmt::runtime(which == DockWindow::Listen ? kDockListenFailed : kDockInputFailed),
                         docked.error());
  emit_window_visibility_changed(app, window.label(), true);
}

// Runs as a posted task after show_dockable has returned its result, so a failure can only be
// logged.
void redock_window(shell::App& app, DockWindow which, DockState& dock) {
  if (auto docked = dock_window_under_main(app, which, dock); !docked)
    log::target()->error(fmt::runtime(which == DockWindow::Listen ? kRedockListenFailed : kRedockInputFailed),
                         docked.error());
}

void present_overlay_window(shell::App& app, const shell::Window& window) {
  present_as_panel(app, window);
  (void)window.set_focus();
  if (auto main = app.get_window(shell::kMainWindow)) dock_child_window(app, *main, window);
  emit_window_visibility_changed(app, window.label(), true);
}

// The position is worked out here, at presentation time, so it follows the bar's frame at that
// moment. If the bar can't be read, the popover is shown where it was created.
void present_hub_brightness_window(shell::App& app, const shell::Window& window, double center_y, double right_x) {
  if (auto at = hub_brightness_position(app, center_y, right_x)) (void)window.set_logical_position(at->x, at->y);
  present_as_panel(app, window);
  if (auto main = app.get_window(shell::kMainWindow)) dock_child_window(app, *main, window);
}

Result<shell::Window> build(shell::App& app, std::string_view label) {
  auto made = app.create_window(panel_window_options(panel_window_spec(label)));
  if (!made) return error(made.error());
  return *made;
}

// Turns a refused post into an error result. The task usually outlives the caller's frame, so it
// must own what it uses, apart from the app, which is held by reference.
Result<void> post(shell::App& app, std::function<void()> task) {
  if (!app.post_to_main(std::move(task))) return error(std::string(kEventLoopGone));
  return {};
}

// An existing window is shown at once and its docking posted; a new one is shown, docked and
// announced inside the posted task. Both tasks copy the shared pointer, so the dock state lives
// until they have run.
Result<void> show_dockable(shell::App& app, std::string_view label, std::shared_ptr<DockState> dock) {
  hide_overlay_panels(app);
  const DockWindow which = dock_window_of(label);
  if (auto window = app.get_window(label)) {
    (void)window->show();
    (void)window->set_focus();
    if (auto posted = post(app, [&app, which, dock] { redock_window(app, which, *dock); }); !posted) return posted;
    emit_window_visibility_changed(app, label, true);
    return {};
  }
  auto made = build(app, label);
  if (!made) return error(made.error());
  return post(app, [&app, window = *made, dock] { present_dockable_window(app, window, *dock); });
}

Result<void> show_overlay(shell::App& app, OverlayKind kind, std::shared_ptr<OverlayMemory> memory) {
  const std::string_view label = overlay_label(kind);
  if (app.get_window(label)) {
    // Placement comes before the window is shown, so it appears in its right place. If it fails,
    // the error is returned and the overlay is neither shown nor announced.
    if (auto placed = place_overlay_panel(app, kind, *memory); !placed) return placed;
    if (auto window = app.get_window(label)) {
      (void)window->show();
      (void)window->set_focus();
    }
    emit_window_visibility_changed(app, label, true);
    return {};
  }
  auto made = build(app, label);
  if (!made) return error(made.error());
  // Placed while still hidden; a failure leaves it built and hidden for the next call.
  if (auto placed = place_overlay_panel(app, kind, *memory); !placed) return placed;
  return post(app, [&app, window = *made] { present_overlay_window(app, window); });
}

}  // namespace

const PanelWindowSpec& panel_window_spec(std::string_view label) {
  for (const auto& spec : kPanelWindows)
    if (spec.label == label) return spec;
  // An unknown label does not fail: it gets the first table entry, whose own label the window
  // would then carry.
  return kPanelWindows[0];
}

config::WindowOptions panel_window_options(const PanelWindowSpec& spec) {
  config::WindowOptions options;
  options.label = std::string(spec.label);
  options.url = std::string(spec.url);
  options.init_script = std::string(spec.init_script);
  options.title = "";
  options.width = spec.width;
  options.height = spec.height;
  // Built hidden because the presenters still have to make the window see-through, convert it to a
  // panel and position it; they show it themselves.
  options.visible = false;
  options.resizable = false;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.always_on_bottom = false;
  // Recorded for the desktops that honour them; X11 has neither.
  options.content_protected = true;
  options.title_bar_style = config::TitleBarStyle::Transparent;
  options.center = true;
  options.streams_text = spec.streams_text;
  // Set only for the entries that ask for it; their page then runs in the main window's web
  // process instead of a new one.
  if (spec.shares_bar_process) options.shares_page_process_with = std::string(config::kMainWindowLabel);
  return options;
}

std::optional<LogicalPosition> listen_position_under_main(shell::App& app) {
  auto bar = read_bar_frame(app);
  if (!bar) return std::nullopt;
  // The left edge lies 300 left of the bar's centre: a bar at x 100, 500 wide, gives 100 + 250 -
  // 300 = 50.
  return LogicalPosition{bar->x + bar->width * 0.5 - 300, bar->y + bar->height + kDockGap};
}

// With a bar at x 100, 500 wide, and a right edge of 450 in its content, x is the larger of 560
// and 610, so 610. With the bar at y 20 and a centre of 30, y is 20 + 30 - 20 = 30. Both are what
// goes into the fit, which may still move them.
std::optional<LogicalPosition> hub_brightness_position(shell::App& app, double content_center_y,
                                                       double content_right_x) {
  auto frame = read_bar_frame(app);
  if (!frame) return std::nullopt;
  const BarFrame& bar = *frame;
  // The bar's window reaches past its card: 10 right of the button would lie
  // over the window's clear edge, so the popover starts 10 past the window.
  const double x = std::max(bar.x + content_right_x + 10, bar.x + bar.width + kDockGap);
  // The size comes from the table, not from the window, so the position can be worked out without
  // looking the popover up.
  const PanelWindowSpec& popover = panel_window_spec("hubbrightness");
  const Rect fitted = fit_near_bar(app, bar, Rect{x, bar.y + content_center_y - 20, popover.width, popover.height});
  return LogicalPosition{fitted.x, fitted.y};
}

Result<void> show_listen_window(shell::App& app, std::shared_ptr<DockState> dock) {
  return show_dockable(app, "listen", std::move(dock));
}
Result<void> show_input_window(shell::App& app, std::shared_ptr<DockState> dock) {
  return show_dockable(app, "input", std::move(dock));
}
// Asking for the context window opens the input window; no window labelled "context" is built
// here.
Result<void> show_context_window(shell::App& app, std::shared_ptr<DockState> dock) {
  return show_input_window(app, std::move(dock));
}
Result<void> show_panel_window(shell::App& app, std::shared_ptr<OverlayMemory> memory) {
  return show_overlay(app, OverlayKind::Panel, std::move(memory));
}
Result<void> show_notes_window(shell::App& app, std::shared_ptr<OverlayMemory> memory) {
  return show_overlay(app, OverlayKind::Notes, std::move(memory));
}

// Works as a toggle: called while help is visible, it closes it and brings back the remembered
// windows, which is why it needs the dock state as well as the memory. Hidden or missing, it is
// placed first and then shown.
Result<void> show_help_window(shell::App& app, std::shared_ptr<DockState> dock, std::shared_ptr<OverlayMemory> memory) {
  if (auto window = app.get_window("help")) {
    if (window->is_visible()) return close_overlay_panel(app, OverlayKind::Help, *memory, *dock);
    if (auto placed = place_overlay_panel(app, OverlayKind::Help, *memory); !placed) return placed;
    (void)window->show();
    (void)window->set_focus();
    emit_window_visibility_changed(app, "help", true);
    return {};
  }
  auto made = build(app, "help");
  if (!made) return error(made.error());
  if (auto placed = place_overlay_panel(app, OverlayKind::Help, *memory); !placed) return placed;
  return post(app, [&app, window = *made] { present_overlay_window(app, window); });
}

// An existing popover is moved and shown without taking the focus. If the bar can't be read it
// reappears at its last position. Unlike the other panels, it sends no visibility event, neither
// here nor in its presenter.
Result<void> show_hub_brightness_window(shell::App& app, double content_center_y, double content_right_x) {
  if (auto window = app.get_window("hubbrightness")) {
    if (auto at = hub_brightness_position(app, content_center_y, content_right_x))
      (void)window->set_logical_position(at->x, at->y);
    (void)window->show();
    return {};
  }
  auto made = build(app, "hubbrightness");
  if (!made) return error(made.error());
  // The two coordinates are copied into the task, and the position is computed from them there,
  // once the popover is presented.
  return post(app, [&app, window = *made, content_center_y, content_right_x] {
    present_hub_brightness_window(app, window, content_center_y, content_right_x);
  });
}

}  // namespace kiru::windows
