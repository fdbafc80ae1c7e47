#include "windows/visibility.h"

#include <string>

#include "ai/vision/screen_watch_state.h"

namespace kiru::windows {

void emit_window_visibility_changed(shell::App& app, std::string_view label, bool visible) {
  app.emit(kWindowVisibilityChanged, Json{{"window", label}, {"visible", visible}},
           shell::EventTarget::listeners_of(std::string(shell::kMainWindow)));
}

void hide_window_by_label(shell::App& app, std::string_view label) {
  if (label == "input") {
    // The watch only serves the Ask window: a hidden one must not keep
    // capturing the screen. A poisoned lock leaves the watch as it is.
    if (auto watch = app.state().get<capture::ScreenWatchState>()) (void)watch->watch.with([](capture::ScreenWatch& w) { w.stop(); });
  }
  if (auto window = app.get_window(label)) (void)window->hide();
}

}  // namespace kiru::windows
