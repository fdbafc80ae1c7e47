#pragma once
// Dragging the borderless bar by its own view, re-applying its transparent
// background, and the notch strip's commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/shell.h"
#include "windows/hud_drag_state.h"

namespace kiru::windows {

inline constexpr std::string_view kNotchNotification = "notch:notification";
inline constexpr std::string_view kNotchWindowNotAvailable = "notch window not available";
// How long the strip shows a notification when the caller names no duration.
inline constexpr std::uint64_t kDefaultNotchDurationMs = 4000;

// The pointer position is in the shell's physical screen pixels. A start
// remembers the pointer's offset from the bar's outer top-left corner.
Result<void> hud_drag_start(shell::App& app, HudDragState& drag, double mouse_x, double mouse_y);
// Without a drag in progress nothing moves and the answer is success.
Result<void> hud_drag_move(shell::App& app, HudDragState& drag, double mouse_x, double mouse_y);
Result<void> hud_drag_end(HudDragState& drag);
void apply_transparency(shell::App& app);

bool has_notch(shell::App& app);
// {"message", "notifType", "durationMs"} to the strip alone.
Result<void> show_notch_notification(shell::App& app, std::string message, std::string notif_type,
                                     std::optional<std::uint64_t> duration_ms);
// Not interactive: clicks fall through the strip. Nothing without a strip.
Result<void> set_notch_interactive(shell::App& app, bool interactive);

}  // namespace kiru::windows
