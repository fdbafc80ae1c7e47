/*
 * Assembles the shell application, runs it to its exit status and ends the process with that
 * status. The callbacks given to the builder share one pattern for window requests: a pure
 * function picks a label from an existence test, then bring_forward acts on it. Keeping the choice
 * apart from the shell lets it run against any existence test. The other functions restore the
 * Dock appearance and reapply the main window's look, and are called from the setup code.
 */
#include "app/run.h"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "windows/dock_preferences/dock_preferences.h"
#include "app/databases.h"
#include "app/image_files.h"
#include "app/invoke_handler.h"
#include "core/config/app_configuration.h"
#include "core/logging/log.h"
#include "app/setup.h"
#include "shell/plugins.h"
#include "windows/panel_behavior.h"

namespace kiru {
namespace {

// The order is the priority for reopen_target: the first label with an open window wins.
constexpr std::array<std::string_view, 3> kOnboardingWindows = {"auth", "permissions", "update"};

// Holds the app by reference, so the result must not outlive it; the callers here use it within
// one expression.
WindowExists exists_in(const shell::App& app) {
  return [&app](std::string_view label) { return app.get_window(label).has_value(); };
}

// Show, then focus; a failed request never stops the next one.
void bring_forward(shell::App& app, std::string_view label) {
  if (auto window = app.get_window(label)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace

std::optional<std::string_view> reopen_target(const WindowExists& exists) {
  for (auto label : kOnboardingWindows)
    if (exists(label)) return label;
  if (exists(shell::kMainWindow)) return shell::kMainWindow;
  return std::nullopt;
}

// Differs from reopen_target only while an onboarding window exists. With "permissions" and "main"
// both open, a reopen gives "permissions" but a second launch gives nothing, so no window is
// moved.
std::optional<std::string_view> second_launch_target(const WindowExists& exists) {
  for (auto label : kOnboardingWindows)
    if (exists(label)) return std::nullopt;
  if (exists(shell::kMainWindow)) return shell::kMainWindow;
  return std::nullopt;
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Reopen) return;
  if (auto label = reopen_target(exists_in(app))) bring_forward(app, *label);
}

void focus_existing_window(shell::App& app, std::vector<std::string>, std::string) {
  if (auto label = second_launch_target(exists_in(app))) bring_forward(app, *label);
}

void restore_dock_icon(shell::App& app) {
  auto stored = dock_preferences::load_dock_preferences(app);
  // Folds two failures into one result: a failed load carries its error over without applying
  // anything, a good load gives the outcome of applying. Either error is logged once and answered
  // with the default preferences, whose own result is ignored.
  Result<void> applied = stored ? dock_preferences::apply_dock_preferences(app, *stored) : Result<void>(error(stored.error()));
  if (applied) return;
  log::target(dock_preferences::kLogTarget)->warn(fmt::runtime(dock_preferences::kNotApplied), applied.error());
  (void)dock_preferences::apply_dock_preferences(app, dock_preferences::DockPreferences{});
}

void run_main_window_fixup_thread(shell::App& app) { windows::delayed_main_window_fixup(app); }

void on_main_window_event(shell::App& app, const shell::Window& main, bool) {
  windows::make_window_transparent(main);
  windows::reapply_panel_space_behavior(app, shell::kMainWindow);
}

void run(int argc, char** argv, const assets::EmbeddedAssetTable& assets) {
  shell::LaunchOptions launch;
  launch.args.assign(argv, argv + argc);
  for (const auto& arg : launch.args)
    if (arg == "--automation") launch.automation = true;

  auto context = config::build_context_on_thread(assets);
  // The context is dereferenced below without another check, which relies on fatal not returning.
  if (!context) shell::fatal(context.error());

  shell::Builder builder;
  builder.on_second_instance(focus_existing_window)
      .plugin(std::make_unique<db::DatabasesPlugin>())
      .plugin(std::make_unique<shell::FloatingPanelPlugin>())
      .plugin(std::make_unique<shell::StorePlugin>())
      .plugin(std::make_unique<shell::OpenerPlugin>())
      .plugin(std::make_unique<shell::DeepLinkPlugin>())
      .plugin(std::make_unique<shell::ProcessPlugin>())
      .plugin(std::make_unique<shell::DialogPlugin>())
      .plugin(std::make_unique<shell::UpdaterPlugin>())
      .image_decoder(image_file_decoder())
      .setup(setup_app)
      .invoke_handler(commands::invoke_handler);
  int status = builder.run(std::move(*context), on_run_event, std::move(launch));
  // Ends the process here because run is declared noreturn. std::exit does not unwind this frame,
  // so the destructors of locals such as the builder do not run.
  std::exit(status);
}

}  // namespace kiru
