#pragma once
// The floating windows around the HUD bar: listen, the Ask window (input),
// settings (panel), notes, help and the opacity popover (hubbrightness).
// Each is built hidden on first use by its show operation, which then posts
// a presenter to the main thread and answers before it runs; later show
// operations find the window and show it again with its page intact.

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "core/config/app_configuration.h"
#include "core/result.h"
#include "shell/shell.h"
#include "windows/dock_state.h"
#include "windows/overlay_memory.h"
#include "windows/overlays.h"

namespace kiru::windows {

struct PanelWindowSpec {
  std::string_view label;
  std::string_view url;
  std::string_view init_script;
  double width, height;  // inner size, logical pixels
  bool streams_text = false;  // config::WindowOptions::streams_text
  // Its page joins the bar's web process (config::WindowOptions::shares_page_process_with):
  // the windows opened from the bar that stream no text, so they open without a
  // process launch, while a streaming page keeps a main thread of its own.
  bool shares_bar_process = false;
};

inline constexpr std::array<PanelWindowSpec, 6> kPanelWindows = {{
    {"listen", "/#/listen", "window.location.hash = '#/listen';", 1080, 520, true},
    {"input", "/#/input", "window.location.hash = '#/input';", 760, 400},
    {"panel", "/#/panel", "window.location.hash = '#/panel';", 900, 600, false, true},
    {"notes", "/#/notes", "window.location.hash = '#/notes';", 960, 640, false, true},
    {"help", "/#/help", "window.location.hash = '#/help';", 460, 420, false, true},
    {"hubbrightness", "/#/hubbrightness", "window.location.hash = '#/hubbrightness';", 240, 40, false, true},
}};

inline constexpr std::string_view kDockListenFailed = "Failed to dock listen window: {}";
inline constexpr std::string_view kDockInputFailed = "Failed to dock input window: {}";
inline constexpr std::string_view kRedockListenFailed = "Failed to re-dock listen window on reopen: {}";
inline constexpr std::string_view kRedockInputFailed = "Failed to re-dock input window on reopen: {}";
inline constexpr std::string_view kEventLoopGone = "event loop is gone";

// The builder settings of one of the six (label from the table above).
config::WindowOptions panel_window_options(const PanelWindowSpec& spec);
const PanelWindowSpec& panel_window_spec(std::string_view label);

// 300 left of the bar's centre, 10 below it (logical); none without "main".
std::optional<LogicalPosition> listen_position_under_main(shell::App& app);
// 10 right of the bar's button (at least 10 past the bar's window), centred
// on it, fitted around the bar (logical); none without "main".
std::optional<LogicalPosition> hub_brightness_position(shell::App& app, double content_center_y,
                                                       double content_right_x);

// Show operations: run on a worker; each answers once the presenter is posted.
Result<void> show_listen_window(shell::App& app, std::shared_ptr<DockState> dock);
Result<void> show_input_window(shell::App& app, std::shared_ptr<DockState> dock);
Result<void> show_context_window(shell::App& app, std::shared_ptr<DockState> dock);
Result<void> show_panel_window(shell::App& app, std::shared_ptr<OverlayMemory> memory);
Result<void> show_notes_window(shell::App& app, std::shared_ptr<OverlayMemory> memory);
Result<void> show_help_window(shell::App& app, std::shared_ptr<DockState> dock, std::shared_ptr<OverlayMemory> memory);
Result<void> show_hub_brightness_window(shell::App& app, double content_center_y, double content_right_x);

}  // namespace kiru::windows
