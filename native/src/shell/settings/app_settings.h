#pragma once
// The native settings record: the fields the web UI shares with the native
// side, and the thirteen global-shortcut accelerators nested in it. Only the
// accelerators are read by native code (at start-up); the rest is stored and
// handed back unchanged.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kiru::settings {

// The member initialisers are the defaults, which also fill every field a
// stored or received record lacks.

// Accelerators in the global-shortcut syntax: modifiers and one key joined by "+".
struct Shortcuts {
  std::string listen = "CommandOrControl+Shift+L";
  std::string answer = "CommandOrControl+Shift+I";
  std::string panel = "CommandOrControl+Shift+P";
  std::string notes = "CommandOrControl+Shift+N";
  std::string context = "CommandOrControl+Shift+V";
  std::string hide = "CommandOrControl+Shift+H";
  std::string opacity = "CommandOrControl+Shift+O";
  std::string opacityUp = "CommandOrControl+Shift+Up";
  std::string opacityDown = "CommandOrControl+Shift+Down";
  std::string suggestion1 = "CommandOrControl+1";
  std::string suggestion2 = "CommandOrControl+2";
  std::string suggestion3 = "CommandOrControl+3";
  std::string suggestion4 = "CommandOrControl+4";

  friend bool operator==(const Shortcuts&, const Shortcuts&) = default;
};

struct AppSettings {
  std::string audioSource = "system";
  std::string qualityMode = "balanced";
  bool alwaysOnTop = true;
  std::uint32_t autoDeleteDays = 30;
  bool enableNotifications = true;
  bool hasSeenTutorial = false;
  Shortcuts shortcuts;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

inline constexpr std::size_t kShortcutCount = 13;
inline constexpr std::size_t kAppSettingsFieldCount = 7;

Shortcuts default_shortcuts();
AppSettings default_app_settings();

// Reading rules, the same for the stored record and for a command argument:
// an object fills the fields whose names match exactly, ignores other
// members and defaults the rest; an array gives the fields in declaration
// order (missing trailing ones defaulted, extra ones refused); null is
// refused for every field. Errors read like "invalid type: null, expected a
// string".
Result<Shortcuts> read_shortcuts(const nlohmann::json& value);
Result<AppSettings> read_app_settings(const nlohmann::json& value);

// Objects with every field, in declaration order.
nlohmann::ordered_json to_json(const Shortcuts& shortcuts);
nlohmann::ordered_json to_json(const AppSettings& settings);
// The same objects for nlohmann::json (found by ADL, so json(settings) works);
// that type keeps keys ascending, which is the stored form.
void to_json(nlohmann::json& out, const Shortcuts& shortcuts);
void to_json(nlohmann::json& out, const AppSettings& settings);

// One accelerator and the identifier it is registered under at start-up.
struct ShortcutBinding {
  std::string_view id;     // "listen", "opacity_up", ...
  std::string_view field;  // "listen", "opacityUp", ...
  std::string accelerator;
};

// The thirteen bindings, in declaration order.
std::array<ShortcutBinding, kShortcutCount> shortcut_bindings(const Shortcuts& shortcuts);

}  // namespace kiru::settings
