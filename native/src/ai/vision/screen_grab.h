#pragma once
// The display list and the screen grab: `list_capture_monitors`,
// `capture_screen`, and `capture_display_jpeg` behind the screen watch and
// the chat frames. A screen image is "data:image/jpeg;base64," and a JPEG of
// the display, fitted within 1920 x 1080 (never enlarged). The system calls,
// the resampling and the encoding run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ai/vision/capture_services.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/platform/screen_capture.h"

namespace kiru::capture {

inline constexpr std::uint32_t kMaxImageWidth = 1920;
inline constexpr std::uint32_t kMaxImageHeight = 1080;

inline constexpr std::string_view kScreenUnavailable = "Selected screen unavailable";
inline constexpr std::string_view kNoScreen = "No screen available to capture";
inline constexpr std::string_view kShortPixelBuffer = "Failed to convert the pixel buffer into an image";
inline constexpr std::string_view kLogCaptureFailed = "[capture] screen capture failed: {}";  // warning

struct FittedSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const FittedSize&, const FittedSize&) = default;
};

// The size a grab is encoded at: scaled by the smallest of 1920/width,
// 1080/height and 1 (double precision), each side rounded half away from
// zero and at least 1.
FittedSize fit_within_limits(std::uint32_t width, std::uint32_t height);

// {"id", "name", "width", "height", "primary"}, in that order.
Json monitor_json(const platform::CaptureDisplay& display);

// The display a grab takes: the one of that id, else (no id) the first
// primary one, else the first listed. Errors: kScreenUnavailable, kNoScreen.
Result<platform::CaptureDisplay> choose_display(const std::vector<platform::CaptureDisplay>& displays,
                                                std::optional<std::uint32_t> monitor_id);

// Pixels of a grab to a screen image: rows trimmed to the width, fitted,
// encoded. kShortPixelBuffer when fewer bytes came than the size needs.
Result<std::string> screen_image(const platform::GrabbedPixels& pixels);

// Blocking: lists, chooses, grabs and encodes.
Result<std::string> grab_display_blocking(platform::ScreenCapture& layer, std::optional<std::uint32_t> monitor_id);

// services.grab on the blocking pool. A grab's error is logged (warning,
// kLogCaptureFailed) and answered; a job that ends abnormally answers its
// description, unlogged.
boost::asio::awaitable<Result<std::string>> capture_display_jpeg(const CaptureServices& services,
                                                                 std::optional<std::uint32_t> monitor_id);

boost::asio::awaitable<Result<Json>> list_capture_monitors(CaptureServices services);
boost::asio::awaitable<Result<std::string>> capture_screen(CaptureServices services);

constexpr auto screen_grab_commands() {
  using commands::command;
  using enum commands::Mode;
  return commands::rows(command<"capture_screen", Async>(capture_screen, capture_services()),
                        command<"list_capture_monitors", Async>(list_capture_monitors, capture_services()));
}

}  // namespace kiru::capture
