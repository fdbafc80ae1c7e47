#pragma once
// The app's global shortcuts: the shell plugin that owns the desktop's hot
// keys, the registration of one shortcut type and the handling of a press.

#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <functional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"
#include "windows/hide_state.h"
#include "shell/platform/hotkeys.h"
#include "windows/shortcuts/registration.h"
#include "windows/shortcuts/shortcut_map.h"

namespace kiru::shortcuts {

inline constexpr std::string_view kShortcutTriggered = "🔥 Shortcut triggered: {}";
// Logged by the start-up for a stored accelerator that cannot be registered
// (type, accelerator, error).
inline constexpr std::string_view kDefaultShortcutFailed = "Failed to register default shortcut '{}' ({}): {}";

// How long a registration asked for off the main thread waits for it.
inline constexpr std::chrono::milliseconds kMainThreadWait{5000};
inline constexpr std::string_view kRegistrationTimedOut = "Shortcut registration timed out";
inline constexpr std::string_view kPluginMissing = "global-shortcut plugin not registered";

// Logged once, under the shortcuts' target, when a Wayland session's
// shortcuts go through X11 grabs instead of the portal (the reason).
inline constexpr std::string_view kPortalFallback =
    "Global shortcuts use X11 key grabs (they fire only while an X11 window has the focus): {}";

// Owns the desktop's shortcuts, opened on first use on the main thread (the
// toolkit is not up yet when plugins initialise): under a Wayland session
// the GlobalShortcuts portal's set, else, or when the portal is missing or
// refuses, the X11 hot keys.
class GlobalShortcutPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  // Main thread only.
  Result<platform::Hotkeys*> hotkeys();
  // Main thread only. The portal's set, opened on first use with the
  // handler that runs the shortcut table; none when the X11 grabs serve.
  platform::ShortcutSet* portal_set(shell::App& app, windows::HideState& hide);
  // The portal refused the app's set: X11 grabs from now on (logged once).
  void drop_portal(std::string_view reason);
  void on_exit(shell::App&) override {
    portal_.reset();
    hotkeys_.reset();
  }

 private:
  bool portal_tried_ = false;
  std::unique_ptr<platform::ShortcutSet> portal_;
  std::unique_ptr<platform::Hotkeys> hotkeys_;
};

// Start-up: registers every stored (type, accelerator), under the portal in
// one set; calls `failed` (type, accelerator, error) for each one left
// without its shortcut.
using ShortcutFailure = std::function<void(const std::string&, const std::string&, const std::string&)>;
void register_stored_shortcuts(shell::App& app, ShortcutMap& map, windows::HideState& hide,
                               const std::vector<std::pair<std::string, std::string>>& entries,
                               const ShortcutFailure& failed);

// Registers the type's accelerator with its own handler and records it in
// the map (see register_shortcut_with for the rules and errors). Runs on the
// main thread, inline when called there.
Result<void> register_shortcut(shell::App& app, ShortcutMap& map, windows::HideState& hide, std::string_view type,
                               std::string_view accelerator);

inline constexpr std::string_view kShortcutActionFailed = "Shortcut '{}' action failed: {}";
inline constexpr std::string_view kHideToggleFailed = "Shortcut 'hide': failed to toggle app visibility: {}";
inline constexpr std::string_view kUnknownShortcutTriggered = "Unknown shortcut type triggered: {}";
inline constexpr std::string_view kToggleBackgroundOpacity = "toggle-background-opacity";
inline constexpr std::string_view kAdjustBackgroundOpacity = "adjust-background-opacity";
inline constexpr std::string_view kSelectSuggestionByIndex = "select-suggestion-by-index";
inline constexpr std::int32_t kOpacityStep = 10;

// A warning under the shortcuts' log target (type, error text).
void log_shortcut_failure(std::string_view type, std::string_view error);
// "adjust-background-opacity" with the delta, to every window.
Result<void> emit_adjust_background_opacity(shell::App& app, std::int32_t delta);
// The index a "suggestion<N>" type selects (N - 1, 0 staying 0); none for any
// other type. N is an unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> suggestion_index(std::string_view type);

// A press or release of a registered shortcut; releases are ignored. Runs on
// the main thread; windows are opened by tasks on the runtime, never awaited.
void on_shortcut(const std::string& type, windows::HideState& hide, shell::App& app, platform::HotkeyState state);

}  // namespace kiru::shortcuts
