#pragma once
// The privacy permission commands. On X11 neither screen capture nor the
// global shortcuts and pointer queries need a grant: any client of the
// display may do both, so those two are always "granted". Under a Wayland
// session with the ScreenCast portal, screen recording is what its consent
// says: granted once a cast opened or a restore token is kept, else
// "not-determined"; the request opens the portal's dialog (waited for on
// the blocking pool, never on the main thread) and answers the grant as it
// stands, as the system prompt does elsewhere.
// The microphone is whatever the sound server says
// (shell/platform/microphone_access.h).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/dispatch.h"
#include "core/result.h"
#include "shell/platform/microphone_access.h"

namespace kiru::permissions {

inline constexpr std::string_view kUnknownKind = "Unknown permission kind: ";
inline constexpr std::string_view kNoSoundSettings = "No sound settings application found";
inline constexpr std::string_view kNothingToOpen = "Nothing to open: {} needs no permission on this system";

// The sound settings programs tried in order, each with its arguments.
inline const std::vector<std::vector<std::string>>& sound_settings_programs() {
  static const std::vector<std::vector<std::string>> programs{{"gnome-control-center", "sound"}, {"pavucontrol"}};
  return programs;
}

// Where the microphone commands ask; a host may register its own (tests).
struct MicrophoneServices {
  std::shared_ptr<platform::MicrophoneAccess> access;
};

struct MicrophoneParam {
  using value_type = std::shared_ptr<platform::MicrophoneAccess>;
  Result<value_type> read(const commands::Call& call) const;
};
constexpr MicrophoneParam microphone_access() { return {}; }

// {"screen","accessibility","platform"} in that order.
nlohmann::ordered_json get_permissions_status();
bool request_screen_capture_access(boost::asio::any_io_executor pool);
std::string get_microphone_status(std::shared_ptr<platform::MicrophoneAccess> access);
boost::asio::awaitable<bool> request_microphone_access(std::shared_ptr<platform::MicrophoneAccess> access,
                                                       boost::asio::any_io_executor pool);
// "microphone" starts the first sound settings program found on PATH;
// "screen" and "accessibility" have nothing to open here.
Result<void> open_settings_pane(std::string kind);

constexpr auto permissions_commands() {
  using commands::command;
  using enum commands::Mode;
  return commands::rows(
      command<"get_permissions_status", Sync>(get_permissions_status),
      command<"request_screen_capture_access", Sync>(request_screen_capture_access, commands::blocking_pool()),
      command<"get_microphone_status", Sync>(get_microphone_status, microphone_access()),
      command<"request_microphone_access", Async>(request_microphone_access, microphone_access(),
                                                  commands::blocking_pool()),
      command<"open_settings_pane", Sync>(open_settings_pane, commands::arg<std::string>("kind")));
}

}  // namespace kiru::permissions
