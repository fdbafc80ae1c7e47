/*
 * Applies the panel traits to windows and repairs them later. A window is converted once and
 * registered under its label, and the repairs find the panel again by that label. They run on each
 * focus change and once after a delay, from a thread that sleeps and then posts to the main
 * thread.
 */
#include "windows/panel_behavior.h"

#include <thread>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "shell/plugins.h"
#include "shell/platform/desktop.h"

namespace kiru::windows {

void make_window_transparent(const shell::Window& window) {
  if (void* native = window.native_handle()) platform::make_transparent(native);
}

// Without the plugin or a native handle this returns silently and no panel is registered, so a
// later reapply for the label ends in its error line.
void convert_window_to_panel(shell::App& app, const shell::Window& window) {
  auto* panels = app.plugin<shell::FloatingPanelPlugin>();
  void* native = window.native_handle();
  if (!panels || !native) return;
  panels->panels().convert(window.label(), platform::panel_backend(native));
}

void reapply_panel_space_behavior(shell::App& app, std::string_view label) {
  auto* panels = app.plugin<shell::FloatingPanelPlugin>();
  // A missing plugin is turned into the same error as an unknown label, so both cases share the
  // one log line below.
  auto panel = panels ? panels->panels().get(label) : Result<std::shared_ptr<platform::Panel>>(error(std::string(platform::kPanelNotFound)));
  if (!panel) {
    kiru::log::target()->error(fmt::runtime(kReapplyFailed), label, panel.error());
    return;
  }
  (*panel)->set_collection_behavior(platform::kPanelCollectionBehavior);
}

void set_window_background(const shell::Window& window) {
  if (void* native = window.native_handle()) platform::set_background(native, 245, 245, 245, 255);
}

void on_window_focus_changed(shell::App& app, const shell::Window& window, std::string_view label) {
  make_window_transparent(window);
  reapply_panel_space_behavior(app, label);
}

void add_window_focus_listener(shell::App& app, const shell::Window& window, std::string label) {
  window.on_focus_changed([&app, label = std::move(label)](const shell::Window& w, bool) {
    on_window_focus_changed(app, w, label);
  });
}

// Blocks its thread for the whole delay, so it must not be called on the main thread.
void delayed_main_window_fixup(shell::App& app, std::chrono::milliseconds delay) {
  // sleep_until resumes after a signal, so the full delay always passes.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + delay);
  (void)app.post_to_main([&app] { fixup_main_window(app); });
}

// The window is looked up now, not before the delay, since it may have gone in the meantime.
void fixup_main_window(shell::App& app) {
  if (auto main = app.get_window(shell::kMainWindow)) make_window_transparent(*main);
  reapply_panel_space_behavior(app, shell::kMainWindow);
}

}  // namespace kiru::windows
