/*
 * Turns the record to and from JSON, reads it from the settings store and applies it to the
 * platform. load_dock_preferences passes the stored value through from_json, so a malformed record
 * is an error while an absent key gives the defaults. apply_dock_policy loads the record itself
 * and sets the visibility alone; apply_dock_preferences takes a record from its caller and sets
 * the icon as well.
 */
#include "windows/dock_preferences/dock_preferences.h"

#include <fmt/format.h>

#include "core/commands/errors.h"
#include "core/encoding/base64.h"
#include "core/logging/log.h"
#include "shell/settings/settings_store.h"
#include "shell/platform/desktop.h"

namespace kiru::dock_preferences {
namespace {

Result<bool> read_visible(const nlohmann::json& v) {
  if (v.is_null()) return true;  // missing reads as visible
  if (!v.is_boolean()) return error(commands::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::optional<std::string>> read_icon(const nlohmann::json& v) {
  // The text is not decoded here, so bad Base64 surfaces in apply_dock_preferences and not on
  // load.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return error(commands::invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

nlohmann::ordered_json to_json(const DockPreferences& p) {
  nlohmann::ordered_json out;
  out["visible"] = p.visible;
  out["iconPng"] = p.icon_png ? nlohmann::ordered_json(*p.icon_png) : nlohmann::ordered_json(nullptr);
  return out;
}

Result<DockPreferences> from_json(const nlohmann::json& value) {
  // Both start as null, which the readers take as missing: {"visible": false} gives hidden with no
  // icon, and [] gives the defaults.
  nlohmann::json visible, icon;
  if (value.is_object()) {
    if (auto it = value.find("visible"); it != value.end()) visible = *it;
    if (auto it = value.find("iconPng"); it != value.end()) icon = *it;
  } else if (value.is_array()) {
    if (value.size() > 2) return error(fmt::format("invalid length {}, expected struct DockPreferences with 2 elements", value.size()));
    if (value.size() > 0) visible = value[0];
    if (value.size() > 1) icon = value[1];
  } else {
    return error(commands::invalid_type(value, "struct DockPreferences"));
  }
  auto v = read_visible(visible);
  if (!v) return error(v.error());
  auto i = read_icon(icon);
  if (!i) return error(i.error());
  return DockPreferences{*v, std::move(*i)};
}

Result<DockPreferences> load_dock_preferences(shell::App& app) {
  auto store = settings::open_settings_store(app);
  if (!store) return error(store.error());
  auto stored = (*store)->get(std::string(kStoreKey));
  if (!stored) return DockPreferences{};
  return from_json(*stored);
}

Result<void> apply_dock_preferences(shell::App& app, const DockPreferences& preferences) {
  std::vector<std::uint8_t> icon;
  // Decoding and the image check come before the platform calls, so an unusable icon is refused
  // with the visibility unchanged.
  if (preferences.icon_png) {
    auto decoded = encoding::base64_decode(*preferences.icon_png);
    if (!decoded) return error(decoded.error());
    if (!platform::is_image(*decoded)) return error(std::string(kCannotLoadIcon));
    icon = std::move(*decoded);
  }
  auto policy = preferences.visible ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory;
  if (auto set = platform::set_activation_policy(policy); !set) return set;
  // Without an icon the bytes are empty, which brings back the app's own. On failure the policy
  // above has already been set, so restoring the old appearance is up to the caller.
  return platform::set_application_icon(icon);
}

void apply_dock_policy(shell::App& app) {
  auto stored = load_dock_preferences(app);
  // A failed load of whatever kind counts as visible, so a damaged record cannot hide the app.
  const bool visible = stored ? stored->visible : true;
  auto policy = visible ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory;
  if (auto set = platform::set_activation_policy(policy); !set)
    log::target(kLogTarget)->warn(fmt::runtime(kPolicyFailed), set.error());
}

}  // namespace kiru::dock_preferences
