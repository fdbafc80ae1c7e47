#pragma once
// What the grab and screen-watch commands reach besides their arguments: the
// screen-capture layer, the grab itself, the Ask window's visibility, both
// clocks, the watch's timing, and the executors. The running app uses the
// desktop's layer and its "input" window; a host may register its own
// CaptureServices (tests do), of which every unset member keeps its default.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "ai/vision/screen_watch_state.h"
#include "core/commands/dispatch.h"
#include "core/result.h"
#include "shell/platform/screen_capture.h"

namespace kiru::capture {

inline constexpr std::string_view kLogTarget = "app_lib::capture";
inline constexpr std::string_view kInputWindow = "input";

struct CaptureServices {
  std::shared_ptr<platform::ScreenCapture> layer;
  // One grab of a display (none: the main one) to a screen image; blocking,
  // run on the blocking pool. Default: grab_display_blocking on `layer`.
  std::function<Result<std::string>(std::optional<std::uint32_t>)> grab;
  // Whether the Ask window exists and shows; a failing query counts as hidden.
  std::function<bool()> input_window_visible;
  std::function<MonotonicClock::time_point()> monotonic_now;
  std::function<std::chrono::system_clock::time_point()> wall_now;
  std::chrono::milliseconds tick{250};         // the watch's and the chat-frame watcher's pace
  std::chrono::milliseconds interval{1000};    // from the end of one watch grab to the next
  std::chrono::milliseconds max_reuse_age{1500};  // the cap on a chat frame's allowed age

  boost::asio::any_io_executor io;        // where the watch's tasks run
  boost::asio::any_io_executor blocking;  // where grabs run
};

// The desktop's capture layer, one per process (its connections are reused).
std::shared_ptr<platform::ScreenCapture> desktop_screen_capture();

// Fills every unset member with its default; `visible` serves the Ask
// window's query when none is given (hidden when that is empty too).
void complete(CaptureServices& services, std::function<bool()> visible);

struct CaptureServicesParam {
  using value_type = CaptureServices;
  Result<CaptureServices> read(const commands::Call& call) const;
};
constexpr CaptureServicesParam capture_services() { return {}; }

}  // namespace kiru::capture
