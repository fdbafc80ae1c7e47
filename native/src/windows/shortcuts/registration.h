#pragma once
// Registering one shortcut type's accelerator with the system's hot keys,
// toolkit-free: the app-level register_shortcut (shortcuts.h) runs this on
// the main thread with the desktop's hot keys.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "shell/platform/hotkeys.h"
#include "windows/shortcuts/shortcut_map.h"

namespace kiru::shortcuts {

inline constexpr std::string_view kLogTarget = "app_lib::shortcuts";
inline constexpr std::string_view kUnknownShortcutType = "Unknown shortcut type: {}";
using platform::kShortcutInUse;

// What a registered shortcut does; it receives its own copy of the type.
using ShortcutHandler = std::function<void(const std::string& type, platform::HotkeyState)>;

// Replaces the type's registration: its previous accelerator is released
// first and grabbed again when the new one is refused, so a failed change
// keeps the shortcut the type had; an empty or blank accelerator just leaves
// it without one. Errors: "Unknown shortcut
// type: {}" (nothing changed), the poisoned-lock text, "Shortcut '{}' is
// already in use" (the accelerator as given), the accelerator reader's text
// or the system's refusal.
Result<void> register_shortcut_with(platform::Hotkeys& hotkeys, ShortcutMap& map, std::string_view type,
                                    std::string_view accelerator, ShortcutHandler handler);

// The same under a desktop that binds the whole set by id (the portal): the
// set with the type's new accelerator is bound in one step, each type under
// its own name as id, and only a bound set changes the map, so a refusal
// keeps the previous shortcut working. Errors: those above; a refusal by the
// desktop answers "Shortcut '{}' is already in use" (the accelerator as
// given), and its reason is logged.
Result<void> register_shortcut_in_set(platform::ShortcutSet& set, ShortcutMap& map, std::string_view type,
                                      std::string_view accelerator);

// Start-up: every (type, accelerator) given, in one bind. Returns the
// entries that cannot be read or repeat an earlier one (type, error), left
// out of the set; fails as a whole, map unchanged, when the desktop refuses
// the set.
struct RefusedShortcut {
  std::string type;
  std::string error;
};
Result<std::vector<RefusedShortcut>> register_shortcuts_in_set(
    platform::ShortcutSet& set, ShortcutMap& map, const std::vector<std::pair<std::string, std::string>>& entries);

// The set the desktop is given for a table: one binding per type, by id.
Result<std::vector<platform::ShortcutBinding>> bindings_of(const ShortcutTable& table);

}  // namespace kiru::shortcuts
