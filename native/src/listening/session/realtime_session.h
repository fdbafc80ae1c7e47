#pragma once
// The listening session's lifecycle: start (the one way into an active
// session), stop, pause and resume, the end of a connection however it
// ends, and stopping a running audio check before a start.
//
// The account's services (the signed-in user, the usage outbox) reach the
// session as SessionAccount hooks that the app composes, so listening needs
// nothing of the account subsystem but these calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "core/result.h"
#include "library/documents/resume_db.h"
#include "listening/audio/audio_captures.h"
#include "listening/audio_check/audio_check_state.h"
#include "listening/memory/listen_context_store.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

inline constexpr std::string_view kLogTarget = "app_lib::realtime";
inline constexpr std::string_view kTransportLogTarget = "app_lib::realtime::transport";

inline constexpr std::string_view kMintPath = "/api/ai/openai/realtime-session";
inline constexpr std::string_view kSessionAlreadyActive = "Session already active";
inline constexpr std::string_view kMissingOwner = "Missing authenticated usage owner";
inline constexpr std::string_view kInvalidJsonPayload = "Invalid realtime session payload: invalid JSON";
inline constexpr std::string_view kMissingSecret = "Invalid realtime session payload: missing client secret";
inline constexpr std::string_view kMicStartFailed = "mic_capture_start_failed";
inline constexpr std::string_view kSystemStartFailed = "system_audio_start_failed";
inline constexpr std::string_view kCheckStopPending = "audio_check_stop_pending";

inline constexpr std::string_view kConnectedEvent = "realtime:connected";
inline constexpr std::string_view kDisconnectedEvent = "realtime:disconnected";
inline constexpr std::string_view kTransportInterruptedEvent = "realtime:transport-interrupted";
inline constexpr std::string_view kRequestsEvent = "realtime:requests";
inline constexpr std::string_view kAnswerInterruptedEvent = "realtime:answer-interrupted";

// The account's calls, each awaited without holding a worker.
struct SessionAccount {
  // The signed-in user of `token` (its "id" is the usage owner).
  std::function<boost::asio::awaitable<Result<nlohmann::ordered_json>>(std::string token)> fetch_session_user;
  // Records the reservation in the usage outbox (origin: the API base).
  std::function<boost::asio::awaitable<Result<void>>(std::string origin, std::string owner, std::string reservation)>
      register_usage_reservation;
  // Raises the reservation's recorded total.
  std::function<boost::asio::awaitable<Result<void>>(std::string origin, std::string reservation, std::uint64_t total)>
      raise_usage_total;
};

// Everything the session's commands reach besides their arguments.
struct SessionHost {
  std::shared_ptr<RealtimeState> realtime;
  std::shared_ptr<AudioCheckState> checks;
  std::shared_ptr<ListenContextStore> contexts;
  std::shared_ptr<db::ResumeDb> resume;        // none: no document block
  std::shared_ptr<AudioCaptures> captures;     // none: captures cannot start
  std::optional<std::string> origin;           // replaces the provider's scheme, host and port
  RealtimeOptions options;
  commands::EventEmitter emit;
  boost::asio::any_io_executor io;
  StateRegistry* registry = nullptr;  // for the app's hooks
  SessionAccount account;
};

// Reads a SessionHost from the call's host (the account hooks stay empty:
// the app's rows fill them).
struct SessionHostParam {
  using value_type = SessionHost;
  Result<SessionHost> read(const commands::Call& call) const;
};
constexpr SessionHostParam session_host() { return {}; }

// The request store after a session's end: the generating request ends
// incomplete, the promotion is dropped, queued requests are released.
void settle_requests(RequestStore& store);
void emit_listen_requests(const commands::EventEmitter& emit, const RequestStore& store);

// The start routine; nothing or the error text the command answers.
boost::asio::awaitable<Result<void>> open_realtime_session(SessionHost host, std::string token,
                                                           std::optional<ListenContext> context,
                                                           std::optional<std::string> audio_source);

boost::asio::awaitable<Result<void>> stop_realtime_session(SessionHost host);
Result<void> pause_realtime_session(RealtimeState& realtime, commands::EventEmitter emit);
Result<void> resume_realtime_session(RealtimeState& realtime);

// Stops one check's capture and waits (on a timer) until it has ended.
boost::asio::awaitable<Result<void>> stop_audio_check_inner(std::shared_ptr<SharedSession> record, RealtimeOptions options);
// The registered check, if any, stopped as above.
boost::asio::awaitable<Result<void>> stop_running_audio_check(AudioCheckState& checks, RealtimeOptions options);

}  // namespace kiru::realtime
