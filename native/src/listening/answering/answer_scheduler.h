#pragma once
// Answers the request the user promoted (or followed up) through the
// session's websocket: once no other answer is being produced, the request
// goes out as one out-of-band `response.create` and becomes "generating";
// the server-event handler streams the answer into it. An answer that has
// produced nothing for too long is cancelled so the next one can go.
//
// `scheduler_tick` is one step, always run with the session lock held: by
// the session's scheduler task on its period, by the promote and follow-up
// commands (so an idle session answers at once) and at the end of a response.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/events.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

inline constexpr double kPromotedPriority = 0.85;
inline constexpr std::uint32_t kDefaultAnswerTokens = 420;
inline constexpr std::string_view kConnectionUnavailableText = "Realtime connection unavailable";

// A dispatch either sent the request or says why it could not.
struct Dispatched {
  std::string question;
  double priority = kPromotedPriority;
};
struct DispatchRefused {
  std::string reason;  // "inactive", "paused", "answer_streaming", "response_in_flight", "sender_missing", "sender_closed"
};
using DispatchOutcome = std::variant<Dispatched, DispatchRefused>;

// The instruction text of a request's answer: the session's instructions,
// the follow-up sentence (follow-ups only), the follow-ups request, then the
// source data as compact JSON.
std::string build_answer_instructions(std::string_view session_instructions, const ListenRequest& request);
// The `response.create` client event for `request` under generation id G;
// keys ascend at every level.
nlohmann::json build_response_create(const ListenRequest& request, std::string_view session_instructions,
                                     std::uint32_t max_output_tokens, const std::string& generation_id);

// Sends the request `id` when nothing blocks it; the lock must be held.
DispatchOutcome dispatch_listen_request(SessionRecord& record, std::string_view id, const RealtimeOptions& options, Instant now);
// One scheduling step at `now`; the lock must be held.
void scheduler_tick(SessionRecord& record, const commands::EventEmitter& emit, const RealtimeOptions& options, Instant now);

// What the scheduler task works with: the session record, its own handle
// of the connection (its identity), where events go and the durations.
struct SchedulerContext {
  std::shared_ptr<SharedSession> session;
  std::shared_ptr<OutgoingQueue> own_sender;
  commands::EventEmitter emit;
  RealtimeOptions options;
};

// The session's task: a tick after every period, until the session's
// connection is no longer its own or the lock has failed.
boost::asio::awaitable<void> run_request_scheduler(SchedulerContext context);

}  // namespace kiru::realtime
