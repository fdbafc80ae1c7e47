/*
 * Builds the rows that tie command names to their handlers. A row holds a name, a run mode, the
 * handler and the sources of its arguments: the app handle, a state found by type and key, or a
 * named argument of the call. The update_dock_preferences row is the one marked Async and also
 * takes a pool for blocking work, because its handler is a coroutine that reads a file; the other
 * rows are Sync.
 */
#pragma once
// The desktop-integration commands as one group for the command table: the
// bar's drag and transparency, the notch strip, the global shortcuts' change
// of one accelerator, and the task-bar (Dock) appearance.

#include <cstdint>
#include <optional>
#include <string>

#include "core/commands/dispatch.h"
#include "shell/command_params.h"
#include "windows/dock_preferences/dock_icon.h"
#include "windows/hide_state.h"
#include "windows/hud_commands.h"
#include "windows/hud_drag_state.h"
#include "windows/shortcuts/shortcut_map.h"

namespace kiru::windows {

namespace desktop_handlers {
Result<void> register_app_shortcut(shell::App& app, shortcuts::ShortcutMap& map, HideState& hide,
                                   std::string shortcut_type, std::string accelerator);
}  // namespace desktop_handlers

// Sources stand in the order of the handler's parameters, so a parameter added, removed or moved
// there needs the same change in its row. Mixing up two sources of one type still compiles: mouseX
// and mouseY, or shortcutType and accelerator, would reach the handler swapped without an error.
constexpr auto desktop_commands() {
  using commands::app_handle;
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  // Shared by the start, move and end rows so that the three can't come to differ in state type or
  // key.
  constexpr auto drag = state<HudDragState>("state");
  return commands::rows(
      command<"hud_drag_start", Sync>(hud_drag_start, app_handle(), drag, arg<double>("mouseX"), arg<double>("mouseY")),
      command<"hud_drag_move", Sync>(hud_drag_move, app_handle(), drag, arg<double>("mouseX"), arg<double>("mouseY")),
      command<"hud_drag_end", Sync>(hud_drag_end, drag),
      command<"apply_transparency", Sync>(apply_transparency, app_handle()),
      command<"has_notch", Sync>(has_notch, app_handle()),
      command<"show_notch_notification", Sync>(show_notch_notification, app_handle(), arg<std::string>("message"),
                                               arg<std::string>("notifType"),
                                               arg<std::optional<std::uint64_t>>("durationMs")),
      command<"set_notch_interactive", Sync>(set_notch_interactive, app_handle(), arg<bool>("interactive")),
      command<"register_app_shortcut", Sync>(desktop_handlers::register_app_shortcut, app_handle(),
                                             state<shortcuts::ShortcutMap>("shortcutMap"), state<HideState>("hideState"),
                                             arg<std::string>("shortcutType"), arg<std::string>("accelerator")),
      command<"get_dock_preferences", Sync>(dock_preferences::get_dock_preferences, app_handle()),
      command<"update_dock_preferences", Async>(dock_preferences::update_dock_preferences, app_handle(),
                                                arg<std::optional<bool>>("visible"),
                                                arg<std::optional<std::string>>("iconPath"),
                                                arg<std::optional<bool>>("resetIcon"), commands::blocking_pool()));
}

}  // namespace kiru::windows
