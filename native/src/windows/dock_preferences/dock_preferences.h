#pragma once
// The user's task-bar/Dock appearance: whether the app shows there, and an
// optional custom icon. Stored in the settings store beside the settings.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kiru::shell {
class App;
}

namespace kiru::dock_preferences {

inline constexpr std::string_view kLogTarget = "app_lib::dock_preferences";
inline constexpr std::string_view kStoreKey = "macDockAppearance";
inline constexpr std::string_view kCannotLoadIcon = "Cannot load Dock icon";
inline constexpr std::string_view kNotApplied = "Dock preferences not applied: {}";
inline constexpr std::string_view kPolicyFailed = "Dock policy: {}";

struct DockPreferences {
  bool visible = true;
  std::optional<std::string> icon_png;  // standard Base64 of the image bytes

  friend bool operator==(const DockPreferences&, const DockPreferences&) = default;
};

// {"visible": bool, "iconPng": string|null}, in that order.
nlohmann::ordered_json to_json(const DockPreferences& preferences);
// Lenient read: missing fields take their defaults, other keys are ignored,
// the array form [visible, iconPng] is accepted too.
Result<DockPreferences> from_json(const nlohmann::json& value);

// The stored record; the defaults when the key is absent.
Result<DockPreferences> load_dock_preferences(shell::App& app);
// Main thread: the task-bar presence and the icon (the app's own when none).
Result<void> apply_dock_preferences(shell::App& app, const DockPreferences& preferences);
// The stored visibility only (visible when unreadable); a failure is logged as "Dock policy: {}".
void apply_dock_policy(shell::App& app);

}  // namespace kiru::dock_preferences
