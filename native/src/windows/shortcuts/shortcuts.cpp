#include "windows/shortcuts/shortcuts.h"

#include <fmt/format.h>

#include "core/logging/log.h"

namespace kiru::shortcuts {

Result<platform::Hotkeys*> GlobalShortcutPlugin::hotkeys() {
  if (!hotkeys_) {
    auto opened = platform::create_hotkeys();
    if (!opened) return error(opened.error());
    hotkeys_ = std::move(*opened);
  }
  return hotkeys_.get();
}

Result<void> register_shortcut(shell::App& app, ShortcutMap& map, windows::HideState& hide, std::string_view type,
                               std::string_view accelerator) {
  auto* plugin = app.plugin<GlobalShortcutPlugin>();
  if (plugin == nullptr) return error(std::string(kPluginMissing));
  // Copies: after a time-out the work may still run later.
  auto work = [&app, &map, &hide, plugin, type = std::string(type), accelerator = std::string(accelerator)] {
    auto hotkeys = plugin->hotkeys();
    if (!hotkeys) return Result<void>(error(hotkeys.error()));
    return register_shortcut_with(**hotkeys, map, type, accelerator,
                                  [&app, &hide](const std::string& fired, platform::HotkeyState state) {
                                    on_shortcut(fired, hide, app, state);
                                  });
  };
  auto answer = app.call_on_main(std::move(work), kMainThreadWait);
  if (!answer) return error(std::string(kRegistrationTimedOut));
  return std::move(*answer);
}

void on_shortcut(const std::string& type, windows::HideState& hide, shell::App& app, platform::HotkeyState state) {
  if (state == platform::HotkeyState::Released) return;
  log::target(kLogTarget)->info(fmt::runtime(kShortcutTriggered), type);
}

}  // namespace kiru::shortcuts
