/*
 * Hands the values it is given for the shortcut command to shortcuts::register_shortcut and
 * returns that result unchanged, error included.
 */
#include "windows/desktop_commands.h"

#include "windows/shortcuts/shortcuts.h"

namespace kiru::windows::desktop_handlers {

Result<void> register_app_shortcut(shell::App& app, shortcuts::ShortcutMap& map, HideState& hide,
                                   std::string shortcut_type, std::string accelerator) {
  return shortcuts::register_shortcut(app, map, hide, shortcut_type, accelerator);
}

}  // namespace kiru::windows::desktop_handlers
