#pragma once
// The displays of the desktop and grabs of their pixels, for screen images.
// Calls block (they talk to the display server) and run on the blocking pool,
// several at once; none of them touches the toolkit.
//
// On X11 a display is a RandR monitor: its id is the monitor's name atom,
// stable while the server runs, so the id of an unplugged display never
// grabs another one. Sizes are pixels (X11 has no points). A grab is the
// composite of everything on screen in the rectangle, our own panels
// included: X11 has no way to leave windows out of it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiru::platform {

inline constexpr std::size_t kMaxCaptureDisplays = 16;
inline constexpr std::string_view kCopyFailed = "Failed to copy data";
inline constexpr std::string_view kListFailed = "Failed to list displays: {}";  // the reason

struct CaptureDisplay {
  std::uint32_t id = 0;
  std::string name;  // "DP-1"; "Unknown Monitor {id}" when the system gives none
  std::int32_t x = 0, y = 0;  // pixels, in the screen's coordinates
  std::uint32_t width = 0, height = 0;
  bool primary = false;
};

// The pixels of one grab, valid only inside the grab's callback: `height`
// rows of `stride` bytes, each starting with `width` pixels of B, G, R and an
// unused byte. `bytes` is everything the system handed over.
struct GrabbedPixels {
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  std::span<const std::uint8_t> bytes;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The active displays in the system's order, at most kMaxCaptureDisplays.
  virtual Result<std::vector<CaptureDisplay>> list_displays() = 0;
  // Grabs the display's rectangle and hands the pixels to `use`; its answer
  // is the grab's. kCopyFailed when the system gives no pixels.
  virtual Result<void> grab(const CaptureDisplay& display, const std::function<Result<void>(const GrabbedPixels&)>& use) = 0;
};

// The desktop's displays: X11 through XCB on connections of our own (never
// the toolkit's), on `display_name` or $DISPLAY when empty. Without
// `use_shm` every grab takes the plain GetImage path, as on a remote display.
std::shared_ptr<ScreenCapture> x11_screen_capture(std::string display_name = {}, bool use_shm = true);

// Under a Wayland session an X11 grab sees only XWayland's windows. There
// the pixels come from the ScreenCast portal: one session of monitor
// streams (frames through PipeWire), opened at the first grab, kept while
// grabs keep coming (the screen watch takes one a second from the same
// stream, no new consent) and closed after `idle_close` without one. The
// desktop asks the user once; its restore token is kept in `restore_token_file`.
struct PortalCaptureOptions {
  std::filesystem::path restore_token_file;                 // empty: none kept
  std::chrono::milliseconds consent_wait{std::chrono::minutes(2)};  // the desktop's dialog
  std::chrono::milliseconds first_frame_wait{5000};
  std::chrono::milliseconds idle_close{10000};
};

// What the ScreenCast consent says right now, for the permissions step.
enum class CaptureConsent { NotDetermined, Granted, Denied };

class PortalScreenCapture : public ScreenCapture {
 public:
  virtual CaptureConsent consent() const = 0;
  // Opens the session now (the desktop asks the user when it has no
  // restore token); true when the user allowed it.
  virtual bool request_consent() = 0;
};

// The displays are listed by `lister` (XWayland's RandR monitors, so ids and
// names are the X11 path's and listing needs no consent); a grab takes the
// stream at the display's place. Fails with the reason when this is no
// Wayland session or the session bus has no ScreenCast portal. Blocking.
Result<std::shared_ptr<PortalScreenCapture>> portal_screen_capture(std::shared_ptr<ScreenCapture> lister,
                                                                   PortalCaptureOptions options);

}  // namespace kiru::platform
