/*
 * Keeps the map of registered shortcuts in step with what the system has accepted, for two kinds
 * of desktop. With single hot keys, one combination is released and another grabbed; with a bound
 * set, a complete new table is built, turned into bindings by bindings_of and handed over at once.
 * Both work inside the map's lock, so the table and the system change together as seen by other
 * users of the map.
 */
#include "windows/shortcuts/registration.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/logging/log.h"

namespace kiru::shortcuts {
namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

Result<void> register_shortcut_with(platform::Hotkeys& hotkeys, ShortcutMap& map, std::string_view type,
                                    std::string_view accelerator, ShortcutHandler handler) {
  // Checked before the lock is taken, so an unknown type touches neither the map nor the hot keys.
  if (!is_shortcut_type(type)) return error(fmt::format(fmt::runtime(kUnknownShortcutType), type));

  return map.with([&](ShortcutTable& table) -> Result<void> {
    // The callback outlives this call, so it owns a string made from the type's view and a copy of
    // the handler. The same lambda serves the new accelerator and the way back to the old one.
    auto grab = [&](std::string_view text) {
      // The hot keys refuse a combination this app already holds (for another
      // type) with the in-use text, and an unreadable text with the reader's.
      return hotkeys.register_hotkey(text, [type = std::string(type), handler](platform::HotkeyState state) {
        if (handler) handler(type, state);
      });
    };

    // Set only when the old combination was really released, so the fallback below never grabs
    // something this type did not hold.
    std::optional<std::string> previous;
    if (auto found = table.find(type); found != table.end()) {
      // The old combination is freed first, so that registering it again for
      // the same type succeeds; a text that no longer reads was never grabbed.
      if (auto old = platform::parse_accelerator(found->second); old && hotkeys.unregister_hotkey(*old))
        previous = found->second;
      // The text was copied into previous before this, since erasing the entry destroys it.
      table.erase(found);
    }
    // Placed after the release, which is how a blank accelerator removes a shortcut.
    if (blank(accelerator)) return {};

    auto registered = grab(accelerator);
    if (!registered) {
      // A refused change must not cost the user the shortcut they had.
      if (previous && grab(*previous)) table.emplace(std::string(type), *previous);
      // The caller gets the refusal of the new accelerator even when the old one is back. If the
      // old one cannot be grabbed again, the type stays without an entry.
      return registered;
    }
    table.emplace(std::string(type), std::string(accelerator));
    return {};
  });
}

Result<std::vector<platform::ShortcutBinding>> bindings_of(const ShortcutTable& table) {
  std::vector<platform::ShortcutBinding> out;
  for (const auto& [type, accelerator] : table) {
    auto parsed = platform::parse_accelerator(accelerator);
    if (!parsed) return error(parsed.error());
    // Parsed combinations are compared, not texts, so two spellings that parse alike still clash.
    for (const auto& other : out)
      if (other.accelerator == *parsed) return error(fmt::format(fmt::runtime(kShortcutInUse), accelerator));
    // The type goes in as the id, and the portal's handler in shortcuts.cpp gets it back to choose
    // the action.
    out.push_back({type, type, *parsed});
  }
  return out;
}

namespace {

constexpr std::string_view kSetRefused = "the desktop refused the shortcut '{}' ({}): {}";

}  // namespace

Result<void> register_shortcut_in_set(platform::ShortcutSet& set, ShortcutMap& map, std::string_view type,
                                      std::string_view accelerator) {
  if (!is_shortcut_type(type)) return error(fmt::format(fmt::runtime(kUnknownShortcutType), type));
  return map.with([&](ShortcutTable& table) -> Result<void> {
    // Changes go to a copy, so each early return below leaves the live table as it was.
    ShortcutTable next = table;
    next.erase(std::string(type));
    if (!blank(accelerator)) {
      // The new text is read first, so its own reader's error is the answer.
      if (auto parsed = platform::parse_accelerator(accelerator); !parsed) return error(parsed.error());
      next.emplace(std::string(type), std::string(accelerator));
    }
    // A clash with another type's combination is caught here, before the desktop is asked.
    auto bindings = bindings_of(next);
    if (!bindings) return error(bindings.error());
    if (auto bound = set.bind(*bindings); !bound) {
      log::target(kLogTarget)->warn(fmt::runtime(kSetRefused), type, accelerator, bound.error());
      return error(fmt::format(fmt::runtime(kShortcutInUse), accelerator));
    }
    table = std::move(next);
    return {};
  });
}

Result<std::vector<RefusedShortcut>> register_shortcuts_in_set(
    platform::ShortcutSet& set, ShortcutMap& map, const std::vector<std::pair<std::string, std::string>>& entries) {
  return map.with([&](ShortcutTable& table) -> Result<std::vector<RefusedShortcut>> {
    std::vector<RefusedShortcut> refused;
    // Starts empty rather than from the table, so a successful bind replaces whatever the map
    // held.
    ShortcutTable next;
    std::vector<platform::Accelerator> taken;
    for (const auto& [type, accelerator] : entries) {
      if (!is_shortcut_type(type)) {
        refused.push_back({type, fmt::format(fmt::runtime(kUnknownShortcutType), type)});
        continue;
      }
      // A blank entry means no shortcut is wanted, so it is not reported as refused.
      if (blank(accelerator)) continue;
      auto parsed = platform::parse_accelerator(accelerator);
      if (!parsed) {
        refused.push_back({type, parsed.error()});
        continue;
      }
      // Either a repeated combination or a repeated type is refused, and the earlier entry stays.
      // If listen and then notes ask for the same combination, listen keeps it.
      if (std::find(taken.begin(), taken.end(), *parsed) != taken.end() || next.contains(type)) {
        refused.push_back({type, fmt::format(fmt::runtime(kShortcutInUse), accelerator)});
        continue;
      }
      taken.push_back(*parsed);
      next.emplace(type, accelerator);
    }
    auto bindings = bindings_of(next);
    if (!bindings) return error(bindings.error());
    // The table is assigned only after this succeeds, so the caller can fall back to single hot
    // keys with the map untouched.
    if (auto bound = set.bind(*bindings); !bound) return error(bound.error());
    table = std::move(next);
    return refused;
  });
}

}  // namespace kiru::shortcuts
