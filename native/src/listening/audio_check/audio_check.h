#pragma once
// The audio check: the capture a session would use, run against a private
// session record without a connection, so it only measures whether sound
// arrives, how loud and whether the capture failed. One check is registered
// at a time; it stops by itself after a while.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/commands/dispatch.h"
#include "core/json.h"
#include "core/result.h"
#include "listening/audio_check/audio_check_state.h"
#include "listening/session/realtime_session.h"

namespace kiru::realtime {

inline constexpr std::string_view kInvalidAudioSource = "invalid_audio_source";
inline constexpr std::string_view kCheckSessionActive = "session_already_active";
inline constexpr std::string_view kAudioCheckNotFound = "audio_check_not_found";
inline constexpr std::string_view kAudioCheckReplaced = "audio_check_replaced";
inline constexpr std::string_view kMicCheckSource = "mic";

// The check's own durations; an AudioCheckOptions in the host's state
// replaces these (tests shorten them).
struct AudioCheckOptions {
  std::chrono::milliseconds timeout{15'000};
  // A level older than this reads as 0, so a stalled source shows silence.
  std::chrono::milliseconds level_fresh{700};
};

struct AudioCheckOptionsParam {
  using value_type = AudioCheckOptions;
  Result<AudioCheckOptions> read(const commands::Call& call) const {
    if (auto options = call.host.state ? call.host.state->get<AudioCheckOptions>() : nullptr) return *options;
    return AudioCheckOptions{};
  }
};
constexpr AudioCheckOptionsParam audio_check_options() { return {}; }

boost::asio::awaitable<Result<void>> start_audio_check(SessionHost host, AudioCheckOptions check_options, std::string id,
                                                       std::string source);
Result<Json> audio_check_status(AudioCheckState& checks, AudioCheckOptions check_options, std::string id);
boost::asio::awaitable<Result<void>> stop_audio_check(SessionHost host, std::string id);
// Sleeps `timeout`, then stops exactly this check, whatever is registered.
boost::asio::awaitable<void> run_audio_check_timeout(std::shared_ptr<SharedSession> record, RealtimeOptions options,
                                                     std::chrono::milliseconds timeout);

constexpr auto audio_check_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(
      command<"start_audio_check", Async>(start_audio_check, session_host(), audio_check_options(), arg<std::string>("id"),
                                          arg<std::string>("source")),
      command<"audio_check_status", Sync>(audio_check_status, state<AudioCheckState>("audio_check"), audio_check_options(),
                                          arg<std::string>("id")),
      command<"stop_audio_check", Async>(stop_audio_check, session_host(), arg<std::string>("id")));
}

}  // namespace kiru::realtime
