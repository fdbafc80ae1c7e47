/*
 * Assembles the services a capture command runs with: a registered set if the host has one,
 * desktop defaults for its gaps, and the executors from the call. The layer is settled before the
 * default grab that is built on it, and a call without both executors is refused.
 */
#include "ai/vision/capture_services.h"

#include "ai/vision/screen_grab.h"
#include "core/commands/errors.h"
#include "shell/shell.h"

#include <fmt/format.h>

#include "core/config/app_configuration.h"
#include "core/logging/log.h"
#include "shell/platform/paths.h"
#include "shell/platform/screen_frames.h"
#include "shell/platform/session.h"

namespace kiru::capture {

namespace {

constexpr std::string_view kPortalFallback =
    "[capture] screen images come from X11 grabs, which see only XWayland's windows: {}";

// The X11 layer is opened first because the portal layer receives it, and because it serves alone
// when the portal cannot be opened; that failure is a warning, not an error.
std::shared_ptr<platform::ScreenCapture> open_desktop_layer() {
  auto x11 = platform::x11_screen_capture();
  // An X11 session never looks for the portal.
  if (platform::current_session_kind() != platform::SessionKind::Wayland) return x11;
  platform::PortalCaptureOptions options;
  if (auto data = platform::app_data_dir(config::kIdentifier))
    options.restore_token_file = *data / platform::kRestoreTokenFile;
  auto portal = platform::portal_screen_capture(x11, std::move(options));
  if (!portal) {
    log::target(kLogTarget)->warn(fmt::runtime(kPortalFallback), portal.error());
    return x11;
  }
  return std::move(*portal);
}

}  // namespace

std::shared_ptr<platform::ScreenCapture> desktop_screen_capture() {
  // Initialised once, even under concurrent first calls, so a fallback to X11 lasts for the rest
  // of the process.
  static const std::shared_ptr<platform::ScreenCapture> layer = open_desktop_layer();
  return layer;
}

void complete(CaptureServices& services, std::function<bool()> visible) {
  if (!services.layer) services.layer = desktop_screen_capture();
  // The lambda holds its own share of the layer, so copies of the services can outlive this
  // object.
  if (!services.grab)
    services.grab = [layer = services.layer](std::optional<std::uint32_t> monitor) {
      return grab_display_blocking(*layer, monitor);
    };
  if (!services.input_window_visible)
    services.input_window_visible = visible ? std::move(visible) : std::function<bool()>([] { return false; });
  if (!services.monotonic_now) services.monotonic_now = [] { return MonotonicClock::now(); };
  if (!services.wall_now) services.wall_now = [] { return std::chrono::system_clock::now(); };
}

Result<CaptureServices> CaptureServicesParam::read(const commands::Call& call) const {
  CaptureServices services;
  if (call.host.state)
    if (auto registered = call.host.state->get<CaptureServices>()) services = *registered;
  std::function<bool()> visible;
  // The window is looked up at each query, so one created or closed later is noticed. The app
  // pointer is not owned and must outlive the services.
  if (shell::App* app = call.host.app)
    visible = [app] {
      const auto window = app->get_window(kInputWindow);
      return window && window->is_visible();
    };
  complete(services, std::move(visible));
  // The host's `io` replaces a registered one, whereas a registered `blocking` is kept.
  if (call.host.io) services.io = call.host.io->get_executor();
  if (!services.blocking) services.blocking = call.host.blocking;
  if (!services.io || !services.blocking) return error(std::string(commands::kNoApplication));
  return services;
}

}  // namespace kiru::capture
