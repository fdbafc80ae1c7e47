#pragma once
// The thirteen global shortcut types and the map of what each has
// registered with the system right now.

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/state/guarded.h"

namespace kiru::shortcuts {

// In the order the start-up registers them.
inline constexpr std::array<std::string_view, 13> kShortcutTypes = {
    "listen",     "answer",       "panel",       "notes",       "context",     "hide",       "opacity",
    "opacity_up", "opacity_down", "suggestion1", "suggestion2", "suggestion3", "suggestion4",
};

constexpr bool is_shortcut_type(std::string_view type) {
  return std::find(kShortcutTypes.begin(), kShortcutTypes.end(), type) != kShortcutTypes.end();
}

// Shortcut type -> the accelerator registered for it, exactly as the caller
// passed it (not trimmed). A type without a shortcut has no entry.
using ShortcutTable = std::map<std::string, std::string, std::less<>>;

// Registered 15th: empty. Its lock is held for a whole registration.
class ShortcutMap : public Guarded<ShortcutTable> {};

}  // namespace kiru::shortcuts
