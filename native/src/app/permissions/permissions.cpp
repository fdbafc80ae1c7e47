#include "app/permissions/permissions.h"

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "ai/vision/capture_services.h"
#include "app/app_info.h"
#include "shell/platform/screen_capture.h"
#include "shell/platform/session.h"
#include "core/runtime/run_blocking.h"
#include "shell/open_external.h"

namespace kiru::permissions {

Result<MicrophoneParam::value_type> MicrophoneParam::read(const commands::Call& call) const {
  if (call.host.state)
    if (auto registered = call.host.state->get<MicrophoneServices>(); registered && registered->access)
      return registered->access;
  static const auto shared = platform::sound_server_microphone();
  return shared;
}

namespace {

// The ScreenCast portal's layer under a Wayland session; none on X11, where
// any client may read the screen.
std::shared_ptr<platform::PortalScreenCapture> portal_capture() {
  if (platform::current_session_kind() != platform::SessionKind::Wayland) return nullptr;
  return std::dynamic_pointer_cast<platform::PortalScreenCapture>(capture::desktop_screen_capture());
}

}  // namespace

nlohmann::ordered_json get_permissions_status() {
  nlohmann::ordered_json status;
  // Every answer but a grant reads "not-determined", a refusal included.
  const auto portal = portal_capture();
  status["screen"] = !portal || portal->consent() == platform::CaptureConsent::Granted ? "granted" : "not-determined";
  status["accessibility"] = "granted";
  status["platform"] = app_info::kPlatform;
  return status;
}

bool request_screen_capture_access(boost::asio::any_io_executor pool) {
  const auto portal = portal_capture();
  if (!portal) return true;
  if (portal->consent() == platform::CaptureConsent::Granted) return true;
  // As the system prompt elsewhere: the desktop's dialog opens, the answer
  // is the grant as it stands now; the dialog waits on the blocking pool.
  boost::asio::post(pool, [portal] { (void)portal->request_consent(); });
  return false;
}

std::string get_microphone_status(std::shared_ptr<platform::MicrophoneAccess> access) {
  return std::string(platform::microphone_status_text(access->status()));
}

boost::asio::awaitable<bool> request_microphone_access(std::shared_ptr<platform::MicrophoneAccess> access,
                                                       boost::asio::any_io_executor pool) {
  // The work is a named local, and the awaited value a statement of its own:
  // GCC 12 destroys a temporary closure of a `co_return co_await` expression
  // twice, which released the access one time too many.
  auto ask = [access] { return access->request(); };
  bool granted = false;
  try {
    granted = co_await run_blocking(pool, std::move(ask));
  } catch (...) {
    granted = false;
  }
  co_return granted;
}

Result<void> open_settings_pane(std::string kind) {
  if (kind == "screen" || kind == "accessibility") return error(fmt::format(fmt::runtime(kNothingToOpen), kind));
  if (kind != "microphone") return error(std::string(kUnknownKind) + kind);
  for (const auto& program : sound_settings_programs()) {
    if (!shell::find_program(program.front())) continue;
    return shell::start_detached(program);
  }
  return error(std::string(kNoSoundSettings));
}

}  // namespace kiru::permissions
