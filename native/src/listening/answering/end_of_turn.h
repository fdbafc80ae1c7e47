#pragma once
// Answers each completed speech turn: once the other speaker has been quiet
// long enough and every part of the turn is transcribed, the turn goes to
// the backend's question detection; a detected question's answer streams
// into a new listen request. One run at a time per session, checked on a
// fixed period by the session's end-of-turn task.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/events.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

inline constexpr std::string_view kEndOfTurnLogTarget = "app_lib::realtime::end_of_turn";
inline constexpr std::string_view kQuestionDetectionPath = "/api/ai/openai/question-detection";
inline constexpr std::string_view kTurnTooLongText = "Speech turn is too long to process intact";
inline constexpr std::string_view kTurnFailedText = "Could not answer the completed speech turn";
inline constexpr std::string_view kRequestLimitText = "Listen request limit reached";
inline constexpr std::string_view kQuestionPromotedEvent = "realtime:question-promoted";
inline constexpr std::string_view kAnswerEndEvent = "realtime:answer-end";

inline constexpr std::size_t kMaxTurnUnits = 16'000;
inline constexpr std::size_t kMaxPromptUnits = 20'000;
inline constexpr std::size_t kMaxStreamBytes = 200'000;
inline constexpr std::size_t kMaxAnswerUnits = 24'000;
inline constexpr std::size_t kMaxQuestionUnits = 1'500;
inline constexpr int kSelectionVersion = 6;

// What a look at the current turn found.
struct TurnNotReady {};
struct TurnTooLarge {};
using TurnCollection = std::variant<TurnNotReady, TurnTooLarge, std::string>;

// Takes the turn when it is complete at `now` (its item ids move to the
// history and the turn fields are reset); the lock must be held.
TurnCollection collect_turn_parts(SessionRecord& record, Instant now, std::chrono::milliseconds quiet_time);

// A detected question and its answer, both as received.
struct Answer {
  std::string question;
  std::string answer;
};
struct NoQuestion {};
struct TurnFailure {
  std::string reason;
};
using TurnOutcome = std::variant<NoQuestion, Answer, TurnFailure>;

// Reads one reply object of question detection.
TurnOutcome parse_turn_stream_event(const nlohmann::json& reply);

// The user prompt of a turn: {context, transcript} with the context dropped
// to "" when the whole prompt would be too long.
nlohmann::json build_turn_prompt(std::string_view transcript, const std::string& context_json,
                                 const std::optional<std::string>& document_context);

// A reply whose content type names an event stream (printable ASCII and tabs only).
bool is_event_stream(const std::optional<std::string>& content_type);

// The event-stream reader of a reply. Every complete line is checked and
// its "data: " values handled in order; each answer piece goes to
// `on_delta`, whose failure (if any) ends the reading.
class TurnStreamReader {
 public:
  using DeltaHook = std::function<std::optional<TurnFailure>(std::string_view delta)>;
  explicit TurnStreamReader(DeltaHook on_delta) : on_delta_(std::move(on_delta)) {}

  // A failure ends the stream; none means read on.
  std::optional<TurnFailure> feed(std::string_view chunk);
  // The outcome once the body has ended.
  TurnOutcome finish() const;
  const std::string& answer_text() const { return answer_; }

 private:
  std::optional<TurnFailure> handle(const nlohmann::json& value);

  DeltaHook on_delta_;
  std::string buffer_;
  std::string answer_;
  std::optional<nlohmann::json> completed_;
};

// What the end-of-turn task works with: the session record, its own handle
// of the connection (its identity), where events go and the durations.
struct EndOfTurnContext {
  std::shared_ptr<SharedSession> session;
  std::shared_ptr<OutgoingQueue> own_sender;
  commands::EventEmitter emit;
  RealtimeOptions options;
};

// One run over the current turn, to its end; reports nothing.
boost::asio::awaitable<void> answer_completed_turn(const EndOfTurnContext& context);
// The session's task: checks at once, then once per period, until the
// session's connection is no longer its own or the lock has failed.
boost::asio::awaitable<void> run_end_of_turn(EndOfTurnContext context);

}  // namespace kiru::realtime
