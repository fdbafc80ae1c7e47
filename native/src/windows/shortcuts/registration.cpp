#include "windows/shortcuts/registration.h"

#include <fmt/format.h>

#include <optional>

namespace kiru::shortcuts {
namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

Result<void> register_shortcut_with(platform::Hotkeys& hotkeys, ShortcutMap& map, std::string_view type,
                                    std::string_view accelerator, ShortcutHandler handler) {
  if (!is_shortcut_type(type)) return error(fmt::format(fmt::runtime(kUnknownShortcutType), type));

  return map.with([&](ShortcutTable& table) -> Result<void> {
    auto grab = [&](std::string_view text) {
      // The hot keys refuse a combination this app already holds (for another
      // type) with the in-use text, and an unreadable text with the reader's.
      return hotkeys.register_hotkey(text, [type = std::string(type), handler](platform::HotkeyState state) {
        if (handler) handler(type, state);
      });
    };

    std::optional<std::string> previous;
    if (auto found = table.find(type); found != table.end()) {
      // The old combination is freed first, so that registering it again for
      // the same type succeeds; a text that no longer reads was never grabbed.
      if (auto old = platform::parse_accelerator(found->second); old && hotkeys.unregister_hotkey(*old))
        previous = found->second;
      table.erase(found);
    }
    if (blank(accelerator)) return {};

    auto registered = grab(accelerator);
    if (!registered) {
      // A refused change must not cost the user the shortcut they had.
      if (previous && grab(*previous)) table.emplace(std::string(type), *previous);
      return registered;
    }
    table.emplace(std::string(type), std::string(accelerator));
    return {};
  });
}

}  // namespace kiru::shortcuts
