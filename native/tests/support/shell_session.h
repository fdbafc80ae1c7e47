#pragma once
// A real shell under the test's X display, its loop on the test's thread and
// the test's script on a thread of its own (as a command task would be).
// The bar ("main") is shown as a floating panel at a known place; the shared
// state objects of the window commands are registered; events are recorded
// through native listeners.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/auth/auth_token_cache.h"
#include "app/image_files.h"
#include "account/usage/usage_cache.h"
#include "ai/vision/screen_watch_state.h"
#include "core/config/app_configuration.h"
#include "core/json.h"
#include "shell/assets/embedded_assets.h"
#include "shell/plugins.h"
#include "shell/shell.h"
#include "windows/dock_state.h"
#include "windows/overlay_memory.h"
#include "windows/overlays.h"
#include "windows/panel_behavior.h"

KIRU_DECLARE_ASSET_TABLE(kiru_test_fixture);

namespace kiru::testing {

using namespace std::chrono_literals;

struct SeenEvent {
  std::string name;
  Json payload;
  bool operator==(const SeenEvent&) const = default;
};

class EventLog {
 public:
  void watch(shell::App& app, const std::vector<std::string>& names) {
    for (const auto& name : names)
      app.listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
        changed_.notify_all();
      });
  }
  std::vector<SeenEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits (generously) until `event` has been seen `times` times.
  bool wait_for(const SeenEvent& event, std::size_t times = 1, std::chrono::seconds deadline = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return count_locked(event) >= times; });
  }
  std::size_t count(const SeenEvent& event) const {
    std::lock_guard lock(mutex_);
    return count_locked(event);
  }

 private:
  std::size_t count_locked(const SeenEvent& event) const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenEvent> events_;
};

inline SeenEvent visibility(std::string label, bool visible) {
  return {"window-visibility-changed", Json{{"window", std::move(label)}, {"visible", visible}}};
}

// Checks `holds` every 20 ms until it is true or the (generous) deadline passes.
inline bool eventually(const std::function<bool()>& holds, std::chrono::seconds deadline = 20s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Runs fn on the main thread and answers its result.
template <class F>
auto on_main(shell::App& app, F fn) {
  return *app.call_on_main(std::move(fn), std::chrono::milliseconds(20000));
}

struct BarPlacement {
  bool with_main = true;
  int x = 600, y = 40, width = 400, height = 60;  // logical pixels
};

// Runs the shell until the script returns; answers the loop's exit status.
inline int run_shell_session(const std::function<void(shell::App&, EventLog&)>& script, BarPlacement bar = {}) {
  auto context = config::build_context(kiru_test_fixture_asset_table());
  if (bar.with_main) {
    auto& main = context.config.windows.at(0);
    main.x = bar.x;
    main.y = bar.y;
    main.width = bar.width;
    main.height = bar.height;
  } else {
    context.config.windows.clear();
  }
  EventLog events;
  std::thread runner;
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::FloatingPanelPlugin>()).plugin(std::make_unique<shell::StorePlugin>());
  builder.image_decoder(image_file_decoder());
  builder.setup([&](shell::App& app) -> Result<void> {
    app.state().manage_new<capture::ScreenWatchState>();
    app.state().manage_new<auth::AuthTokenCache>();
    app.state().manage_new<usage::UsageCache>();
    app.state().manage_new<windows::DockState>();
    app.state().manage_new<windows::OverlayMemory>();
    events.watch(app, {"window-visibility-changed", "dock-zone-changed", "auth:signed-out"});
    if (auto main = app.get_window(shell::kMainWindow)) {
      windows::make_window_transparent(*main);
      windows::convert_window_to_panel(app, *main);
      (void)main->show();
      windows::follow_bar_moves(app, *main);
    }
    runner = std::thread([&app, &events, &script] {
      script(app, events);
      app.exit(0);
    });
    return {};
  });
  shell::LaunchOptions launch{{"shell_session"}, false, false};
  const int status = builder.run(std::move(context), nullptr, launch);
  if (runner.joinable()) runner.join();
  return status;
}

}  // namespace kiru::testing
