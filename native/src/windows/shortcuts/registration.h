#pragma once
// Registering one shortcut type's accelerator with the system's hot keys,
// toolkit-free: the app-level register_shortcut (shortcuts.h) runs this on
// the main thread with the desktop's hot keys.

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/platform/hotkeys.h"
#include "windows/shortcuts/shortcut_map.h"

namespace kiru::shortcuts {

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

}  // namespace kiru::shortcuts
