#include "windows/shortcuts/registration.h"

#include <fmt/format.h>

namespace kiru::shortcuts {
namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

Result<void> register_shortcut_with(platform::Hotkeys& hotkeys, ShortcutMap& map, std::string_view type,
                                    std::string_view accelerator, ShortcutHandler handler) {
  if (!is_shortcut_type(type)) return error(fmt::format(fmt::runtime(kUnknownShortcutType), type));

  return map.with([&](ShortcutTable& table) -> Result<void> {
    if (auto previous = table.find(type); previous != table.end()) {
      // The old combination is freed whatever comes next; a text that no
      // longer reads was never grabbed.
      if (auto old = platform::parse_accelerator(previous->second)) (void)hotkeys.unregister_hotkey(*old);
      table.erase(previous);
    }
    if (blank(accelerator)) return {};

    // The hot keys refuse a combination this app already holds (for another
    // type) with the in-use text, and an unreadable text with the reader's.
    auto registered = hotkeys.register_hotkey(
        accelerator, [type = std::string(type), handler = std::move(handler)](platform::HotkeyState state) {
          if (handler) handler(type, state);
        });
    if (!registered) return registered;
    table.emplace(std::string(type), std::string(accelerator));
    return {};
  });
}

}  // namespace kiru::shortcuts
