#include "lib/setup.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/logging/log.h"
#include "lib/run.h"
#include "lib/windows/panel_behavior.h"
#include "platform/desktop.h"

namespace kiru {
namespace {

// The data folder holds the databases and stores; without it nothing can start.
Result<void> ensure_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    return error(fmt::format("cannot create the data folder {}: {}", dir.string(),
                             ec ? ec.message() : "not a directory"));
  return {};
}

void start_logging(const shell::App& app) {
  log::Options options;
  options.folder = app.log_dir();
  try {
    log::init(options);
  } catch (const std::exception& e) {
    options.folder.reset();
    log::init(options);
    log::target()->warn("log file unavailable: {}", e.what());
  }
}

}  // namespace

Result<void> setup_app(shell::App& app) {
  start_logging(app);
  if (auto dir = ensure_data_dir(app.data_dir()); !dir) return dir;

  const auto& icon = app.context().default_window_icon;
  platform::set_bundle_icon(icon.rgba, static_cast<int>(icon.width), static_cast<int>(icon.height));

  // The HUD bar: a transparent floating panel, shown, repaired on focus
  // changes and once more shortly after start.
  if (auto main = app.get_window(shell::kMainWindow)) {
    windows::make_window_transparent(*main);
    windows::convert_window_to_panel(app, *main);
    (void)main->show();
    main->on_focus_changed([&app](const shell::Window& w, bool focused) { on_main_window_event(app, w, focused); });
    std::thread([&app] { run_main_window_fixup_thread(app); }).detach();
  }

  // Last: the Dock appearance, after the hook has returned.
  app.post_to_main([&app] { restore_dock_icon(app); });
  return {};
}

}  // namespace kiru
