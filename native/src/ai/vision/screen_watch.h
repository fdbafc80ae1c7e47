#pragma once
// The screen watch of the Ask window and its chat frames: while "input" is
// open a watch grabs one display about once a second and keeps the newest
// frame; `capture_chat_frame` hands out a frame at most 1.5 s old, from the
// watch when it has one, grabbed afresh otherwise. Commands answer frame
// summaries ({"id", "capturedAt"}); `screen_watch_image` fetches the image.
//
// The state's lock is held for short steps; the capture lock makes the
// watch's grabs and the chat frames' grabs take turns (the watch only tries
// it). Every task remembers the epoch it began under and ends once it moved.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ai/vision/capture_services.h"
#include "ai/vision/screen_grab.h"
#include "ai/vision/screen_watch_state.h"
#include "core/json.h"
#include "core/result.h"

namespace kiru::capture {

inline constexpr std::string_view kCaptureCancelled = "Screen capture cancelled";
inline constexpr std::string_view kCaptureExpired = "Screen capture expired";
inline constexpr std::string_view kCaptureFailed = "capture_failed";
inline constexpr std::string_view kLogManualDiscarded =
    "[capture] manual capture discarded: window hidden or epoch changed";  // info

Json frame_summary(const CaptureFrame& frame);

Result<void> start_screen_watch(std::shared_ptr<ScreenWatchState> state, CaptureServices services,
                                std::optional<std::uint32_t> monitor_id);
Result<void> stop_screen_watch(std::shared_ptr<ScreenWatchState> state);
// {"active", "frames", "manualFrame", "error"}.
Result<Json> screen_watch_status(std::shared_ptr<ScreenWatchState> state, CaptureServices services);
Result<std::string> screen_watch_image(std::shared_ptr<ScreenWatchState> state, CaptureServices services,
                                       std::string id);
boost::asio::awaitable<Result<Json>> capture_chat_frame(std::shared_ptr<ScreenWatchState> state,
                                                        CaptureServices services,
                                                        std::optional<std::uint32_t> monitor_id,
                                                        std::optional<std::uint64_t> max_age_ms);

constexpr auto screen_watch_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(
      command<"start_screen_watch", Sync>(start_screen_watch, state<ScreenWatchState>("state"), capture_services(),
                                          arg<std::optional<std::uint32_t>>("monitorId")),
      command<"stop_screen_watch", Sync>(stop_screen_watch, state<ScreenWatchState>("state")),
      command<"screen_watch_status", Sync>(screen_watch_status, state<ScreenWatchState>("state"), capture_services()),
      command<"screen_watch_image", Sync>(screen_watch_image, state<ScreenWatchState>("state"), capture_services(),
                                          arg<std::string>("id")),
      command<"capture_chat_frame", Async>(capture_chat_frame, state<ScreenWatchState>("state"), capture_services(),
                                           arg<std::optional<std::uint32_t>>("monitorId"),
                                           arg<std::optional<std::uint64_t>>("maxAgeMs")));
}

// Both groups of the capture module, for the command table.
constexpr auto capture_commands() { return std::tuple_cat(screen_grab_commands(), screen_watch_commands()); }

}  // namespace kiru::capture
