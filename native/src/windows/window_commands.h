/*
 * Binds command names to their handlers in tables built at compile time. Each row holds a name, a
 * mode, the handler and one source for each handler parameter, in parameter order: the app handle,
 * a shared state or a named argument of the call. Where a handler needs state, the Async rows hand
 * it a shared pointer and the Sync rows a reference. windows_commands joins the two groups built
 * here with the desktop commands into one tuple.
 */
#pragma once
// The window and dock commands as one group for the command table: open
// commands create a missing window and show it (tasks); close commands hide
// a panel for reuse or close an onboarding or note window for good (on the
// main thread, never failing for a missing window); the dock drag.

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "core/commands/dispatch.h"
#include "shell/command_params.h"
#include "windows/desktop_commands.h"
#include "windows/dock_state.h"
#include "windows/dock_window_arg.h"
#include "windows/overlay_memory.h"

namespace kiru::windows {

namespace window_handlers {
using DockPtr = std::shared_ptr<DockState>;
using MemoryPtr = std::shared_ptr<OverlayMemory>;

// Takes the dock as a shared pointer by value, so the state stays alive for as long as the opening
// task holds it, whatever its other owners do.
Result<void> open_listen_window(shell::App& app, DockPtr dock);
Result<void> close_listen_window(shell::App& app, DockState& dock);
Result<void> open_context_window(shell::App& app, DockPtr dock);
// Acts on the same window as close_input_window, so either command hides it.
Result<void> close_context_window(shell::App& app, DockState& dock);
Result<void> open_input_window(shell::App& app, DockPtr dock);
Result<void> close_input_window(shell::App& app, DockState& dock);
// The dock is part of the signature but has no effect on how the panel opens.
Result<void> open_panel_window(shell::App& app, DockPtr dock, MemoryPtr memory);
// The memory comes before the dock here, the reverse of the open handlers. The command row must
// list its sources in this same order.
Result<void> close_panel_window(shell::App& app, OverlayMemory& memory, DockState& dock);
Result<void> open_notes_window(shell::App& app, DockPtr dock, MemoryPtr memory);
Result<void> close_notes_window(shell::App& app, OverlayMemory& memory, DockState& dock);
Result<void> open_help_window(shell::App& app, DockPtr dock, MemoryPtr memory);
// Vertical centre first, right edge second. Both are doubles, so swapping them would still compile
// and only show as a misplaced window.
Result<void> open_hub_brightness_window(shell::App& app, double content_center_y, double content_right_x);
void close_hub_brightness_window(shell::App& app);
// Only the note id is required. A missing title, width or height travels on as an empty optional,
// so the window code can tell "not given" from a value such as 0.
Result<void> open_detached_note_window(shell::App& app, std::string note_id, std::optional<std::string> title,
                                       std::optional<double> width, std::optional<double> height);
void close_detached_note_window(shell::App& app, std::string note_id);
Result<void> open_auth_window(shell::App& app);
void close_auth_window(shell::App& app);
Result<void> open_permissions_window(shell::App& app);
void close_permissions_window(shell::App& app);
Result<void> open_update_window(shell::App& app);
void show_update_window(shell::App& app);
void close_update_window(shell::App& app);

Result<Json> dock_get_state(DockState& dock);
Result<void> dock_drag_start(shell::App& app, DockState& dock, DockWindow window, double mouse_x, double mouse_y);
Result<void> dock_drag_move(shell::App& app, DockState& dock, DockWindow window, double mouse_x, double mouse_y);
// Unlike the start and the moves, the end of a drag carries no mouse position.
Result<void> dock_drag_end(shell::App& app, DockState& dock, DockWindow window);
Result<void> dock_reflow(shell::App& app, DockState& dock);
}  // namespace window_handlers

// The sources in a row are matched to the handler's parameters by position, while the strings
// given to arg are the keys the caller must send. For example "contentCenterY" fills
// content_center_y because it follows the app handle, not because the names are alike.
constexpr auto window_commands() {
  namespace h = window_handlers;
  using commands::app_handle;
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  // Shared by the rows below that need the dock. dock_commands gives the same type the name
  // "state", so the two groups differ in this text.
  constexpr auto dock = state<DockState>("dockState");
  // Used by the panel, notes and help rows; the other windows keep nothing in the overlay memory
  // through these commands.
  constexpr auto memory = state<OverlayMemory>("overlayMemory");
  // Renaming a string in a row changes what callers must send. Changing a mode also means changing
  // how the handler takes its state, since a handler with a reference does not own what it uses.
  return commands::rows(
      command<"open_listen_window", Async>(h::open_listen_window, app_handle(), dock),
      command<"close_listen_window", Sync>(h::close_listen_window, app_handle(), dock),
      command<"open_context_window", Async>(h::open_context_window, app_handle(), dock),
      command<"close_context_window", Sync>(h::close_context_window, app_handle(), dock),
      command<"open_input_window", Async>(h::open_input_window, app_handle(), dock),
      command<"close_input_window", Sync>(h::close_input_window, app_handle(), dock),
      command<"open_panel_window", Async>(h::open_panel_window, app_handle(), dock, memory),
      command<"close_panel_window", Sync>(h::close_panel_window, app_handle(), memory, dock),
      command<"open_notes_window", Async>(h::open_notes_window, app_handle(), dock, memory),
      command<"close_notes_window", Sync>(h::close_notes_window, app_handle(), memory, dock),
      command<"open_hub_brightness_window", Async>(h::open_hub_brightness_window, app_handle(),
                                                   arg<double>("contentCenterY"), arg<double>("contentRightX")),
      command<"close_hub_brightness_window", Sync>(h::close_hub_brightness_window, app_handle()),
      command<"open_detached_note_window", Async>(h::open_detached_note_window, app_handle(), arg<std::string>("noteId"),
                                                  arg<std::optional<std::string>>("title"),
                                                  arg<std::optional<double>>("width"),
                                                  arg<std::optional<double>>("height")),
      command<"close_detached_note_window", Sync>(h::close_detached_note_window, app_handle(), arg<std::string>("noteId")),
      command<"open_help_window", Async>(h::open_help_window, app_handle(), dock, memory),
      command<"open_auth_window", Async>(h::open_auth_window, app_handle()),
      command<"close_auth_window", Sync>(h::close_auth_window, app_handle()),
      command<"open_permissions_window", Async>(h::open_permissions_window, app_handle()),
      command<"close_permissions_window", Sync>(h::close_permissions_window, app_handle()),
      command<"open_update_window", Async>(h::open_update_window, app_handle()),
      command<"show_update_window", Sync>(h::show_update_window, app_handle()),
      command<"close_update_window", Sync>(h::close_update_window, app_handle()));
}

// All five rows are Sync and work on the one DockState, which carries the drag from its start
// through the moves to its end.
constexpr auto dock_commands() {
  namespace h = window_handlers;
  using commands::app_handle;
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  constexpr auto dock = state<DockState>("state");
  // The "window" argument is read as a DockWindow, so the drag handlers receive a typed value and
  // not a label to compare.
  return commands::rows(
      command<"dock_get_state", Sync>(h::dock_get_state, dock),
      command<"dock_drag_start", Sync>(h::dock_drag_start, app_handle(), dock, arg<DockWindow>("window"),
                                       arg<double>("mouseX"), arg<double>("mouseY")),
      command<"dock_drag_move", Sync>(h::dock_drag_move, app_handle(), dock, arg<DockWindow>("window"),
                                      arg<double>("mouseX"), arg<double>("mouseY")),
      command<"dock_drag_end", Sync>(h::dock_drag_end, app_handle(), dock, arg<DockWindow>("window")),
      command<"dock_reflow", Sync>(h::dock_reflow, app_handle(), dock));
}

// The groups, for the command table.
constexpr auto windows_commands() { return std::tuple_cat(window_commands(), dock_commands(), desktop_commands()); }

}  // namespace kiru::windows
