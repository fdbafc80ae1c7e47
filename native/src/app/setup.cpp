#include "app/setup.h"

#include <thread>

#include <fmt/format.h>

#include "windows/dock_preferences/dock_preferences.h"
#include "account/auth/sign_in_commands.h"
#include "app/databases.h"
#include "app/event_coalescing.h"
#include "core/logging/log.h"
#include "shell/logging_plugin.h"
#include "app/run.h"
#include "app/updates/updater.h"
#include "shell/settings/settings_store.h"
#include "shell/plugins.h"
#include "app/register_states.h"
#include "listening/audio/exit_kill.h"
#include "listening/audio/real_captures.h"
#include "windows/hide_state.h"
#include "windows/notch.h"
#include "windows/onboarding_windows.h"
#include "windows/overlays.h"
#include "windows/panel_behavior.h"
#include "shell/platform/desktop.h"
#include "windows/shortcuts/shortcuts.h"
#include "account/usage/drain_loop.h"

namespace kiru {
namespace {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Every stored accelerator, in table order; one that fails is logged and skipped.
void register_stored_shortcuts(shell::App& app, const Result<settings::AppSettings>& stored) {
  if (!stored) return;  // the store cannot be opened: no shortcut, nothing logged
  auto map = app.state().get<shortcuts::ShortcutMap>();
  auto hide = app.state().get<windows::HideState>();
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& binding : settings::shortcut_bindings(stored->shortcuts))
    entries.emplace_back(std::string(binding.id), binding.accelerator);
  shortcuts::register_stored_shortcuts(
      app, *map, *hide, entries, [](const std::string& type, const std::string& accelerator, const std::string& e) {
        log::target(shortcuts::kLogTarget)->warn(fmt::runtime(shortcuts::kDefaultShortcutFailed), type, accelerator, e);
      });
}

// Sign-in callbacks arrive as deep links. The pending-sign-in state is
// registered here, with the listener that consults it.
void listen_for_deep_links(shell::App& app) {
  app.state().manage_new<auth::PendingSignIn>();
  app.listen(std::string(kDeepLinkEvent), [services = auth::sign_in_services(app)](const Json& urls) {
    auth::handle_auth_deep_link(services, urls);
  });
  if (auto* links = app.plugin<shell::DeepLinkPlugin>())
    links->on_open_url([&app](const std::vector<std::string>& urls) { app.emit(kDeepLinkEvent, urls); });
}

// The HUD bar: a transparent floating panel, shown, repaired on focus
// changes and once more shortly after start.
void present_main_window(shell::App& app) {
  auto main = app.get_window(shell::kMainWindow);
  if (!main) return;
  windows::make_window_transparent(*main);
  (void)platform::set_activation_policy(platform::ActivationPolicy::Accessory);
  windows::convert_window_to_panel(app, *main);
  (void)main->show();
  dock_preferences::apply_dock_policy(app);
  main->on_focus_changed([&app](const shell::Window& w, bool focused) { on_main_window_event(app, w, focused); });
  windows::follow_bar_moves(app, *main);
  try {
    std::thread([&app] { run_main_window_fixup_thread(app); }).detach();
  } catch (const std::system_error&) {
    shell::fatal("failed to spawn thread");
  }
}

}  // namespace

Result<void> setup_app(shell::App& app) {
  // Every start's flow ends in the update step. A returning user's reaches it
  // at once: its manifest check starts now, on the runtime, and its window's
  // page loads beside the bar's, started first so its web process launches
  // while the rest of the start runs; the flow would otherwise wait for both
  // at that step. A first start's tutorial comes before, and lasts minutes:
  // its check would be stale by then, and its page, and the web process
  // behind it, waits until the flow leaves the tutorial (the step windows
  // build it then).
  const auto stored = settings::deserialize_app_settings(app);
  if (stored && stored->hasSeenTutorial) {
    updates::start_early_check(app);
    (void)windows::prepare_update_window(app);
  }

  coalesce_streamed_events(app);
  if (auto added = app.add_plugin(std::make_unique<shortcuts::GlobalShortcutPlugin>()); !added) return added;
  if (auto added = app.add_plugin(std::make_unique<log::LoggingPlugin>()); !added) return added;

  const auto& icon = app.context().default_window_icon;
  platform::set_bundle_icon(icon.rgba, static_cast<int>(icon.width), static_cast<int>(icon.height));

  register_first_states(app.state());
  auto* databases = app.plugin<db::DatabasesPlugin>();
  if (auto opened = databases ? databases->register_into(app.data_dir(), app.state())
                              : db::bootstrap_databases(app.data_dir(), app.state());
      !opened)
    return opened;
  usage_outbox::start_usage_drain_loop(app);
  register_remaining_states(app.state());
  // The real microphone and system-audio helper, unless a host put its own
  // sources there first.
  if (!app.state().get<realtime::AudioCaptures>())
    (void)app.state().manage(std::make_shared<realtime::AudioCaptures>(realtime::default_audio_captures()));
  // However the process ends at once, no system-audio helper outlives it.
  shell::add_exit_hook([realtime = app.state().get<realtime::RealtimeState>(),
                        checks = app.state().get<realtime::AudioCheckState>()] {
    if (realtime && checks) realtime::kill_helpers_at_exit(*realtime, *checks);
  });

  register_stored_shortcuts(app, stored);
  listen_for_deep_links(app);
  present_main_window(app);
  if (auto notch = windows::query_notch_geometry(app)) windows::create_notch_strip(app, *notch);

  // Last: the Dock appearance, after the hook has returned.
  (void)app.post_to_main([&app] { restore_dock_icon(app); });
  return {};
}

}  // namespace kiru
