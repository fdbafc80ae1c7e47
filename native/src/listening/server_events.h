#pragma once
// The session's reaction to each server event of the speech provider: the
// transport hands every text frame here, in arrival order. Transcription
// events feed the live transcript and the current speech turn and go to the
// UI; speech activity marks the turn; `session.created` is answered with the
// session configuration; an explicit answer's response streams into the
// listen request being generated and `response.done` ends it and counts its
// tokens; `error` reaches the user. Bad frames and frames of an older connection are
// ignored.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/commands/events.h"
#include "core/json.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

inline constexpr std::string_view kTranscriptDeltaEvent = "realtime:transcript-delta";
inline constexpr std::string_view kTranscriptFinalEvent = "realtime:transcript-final";
inline constexpr std::string_view kAnswerErrorEvent = "realtime:answer-error";
inline constexpr std::string_view kDebugMetricsEvent = "realtime:debug-metrics";
inline constexpr std::string_view kTranscriptionFailedText = "Realtime transcription failed";
inline constexpr std::string_view kResponseDeltaEvent = "realtime:response-delta";
inline constexpr std::string_view kAnswerStartEvent = "realtime:answer-start";
inline constexpr std::string_view kAnswerChunkEvent = "realtime:answer-chunk";
inline constexpr std::string_view kApiErrorText = "Realtime API error";
inline constexpr std::string_view kDefaultQuestion = "Realtime question";
inline constexpr std::string_view kResponseDoneEvent = "realtime:response-done";

// The clocks a handler reads: Unix milliseconds for what the UI shows, the
// steady clock for durations. Tests give fixed ones.
struct EventClocks {
  std::function<std::uint64_t()> unix_ms;
  std::function<Instant()> steady;
  static EventClocks system();
};

// What the transport gives with each frame.
struct ServerEventContext {
  std::shared_ptr<SharedSession> session;
  std::shared_ptr<OutgoingQueue> own_sender;  // the transport's connection
  std::string instructions;                   // the text the session started with
  commands::EventEmitter emit;
  EventClocks clocks = EventClocks::system();
  RealtimeOptions options;  // the scheduling step at the end of a response reads its durations
  // Records the session's new token total for its reservation, off the lock;
  // none: usage is only counted in the record.
  std::function<void(std::string reservation, std::uint64_t total)> report_usage;
};

void handle_server_event(const ServerEventContext& context, std::string_view frame);

// The payload of "realtime:debug-metrics".
Json debug_metrics_json(const DebugMetrics& metrics);

}  // namespace kiru::realtime
