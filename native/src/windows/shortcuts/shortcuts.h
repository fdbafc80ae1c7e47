#pragma once
// The app's global shortcuts: the shell plugin that owns the desktop's hot
// keys, the registration of one shortcut type and the handling of a press.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/shell.h"
#include "windows/hide_state.h"
#include "shell/platform/hotkeys.h"
#include "windows/shortcuts/registration.h"
#include "windows/shortcuts/shortcut_map.h"

namespace kiru::shortcuts {

inline constexpr std::string_view kLogTarget = "app_lib::shortcuts";
inline constexpr std::string_view kShortcutTriggered = "🔥 Shortcut triggered: {}";
// Logged by the start-up for a stored accelerator that cannot be registered
// (type, accelerator, error).
inline constexpr std::string_view kDefaultShortcutFailed = "Failed to register default shortcut '{}' ({}): {}";

// How long a registration asked for off the main thread waits for it.
inline constexpr std::chrono::milliseconds kMainThreadWait{5000};
inline constexpr std::string_view kRegistrationTimedOut = "Shortcut registration timed out";
inline constexpr std::string_view kPluginMissing = "global-shortcut plugin not registered";

// Owns the desktop's hot keys, opened on first use on the main thread (the
// toolkit is not up yet when plugins initialise).
class GlobalShortcutPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  // Main thread only.
  Result<platform::Hotkeys*> hotkeys();
  void on_exit(shell::App&) override { hotkeys_.reset(); }

 private:
  std::unique_ptr<platform::Hotkeys> hotkeys_;
};

// Registers the type's accelerator with its own handler and records it in
// the map (see register_shortcut_with for the rules and errors). Runs on the
// main thread, inline when called there.
Result<void> register_shortcut(shell::App& app, ShortcutMap& map, windows::HideState& hide, std::string_view type,
                               std::string_view accelerator);

// A press or release of a registered shortcut; releases are ignored.
void on_shortcut(const std::string& type, windows::HideState& hide, shell::App& app, platform::HotkeyState state);

}  // namespace kiru::shortcuts
