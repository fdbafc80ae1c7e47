#pragma once
// Listen requests as the UI receives them, and the two read commands of a
// session's requests and transcript (both work with or without a session).

#include <optional>
#include <string>
#include <string_view>

#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "core/json.h"
#include "listening/listen_request.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

// The record's fields in declared order; `parentId` only when present.
Json request_json(const ListenRequest& request);
// The same record written straight to JSON text: the bytes answer_text gives
// for request_json.
std::string request_text(const ListenRequest& request);
Json requests_json(const RequestStore& store);

ListenRequest* find_listen_request(RequestStore& store, std::string_view id);

// A new request that is its own task, appended to the store; none when the
// store is full or no id could be made.
ListenRequest* make_new_task_request(RequestStore& store, std::string_view question, std::string_view recent_transcript);
// Starts a generation for `id`: the request's answer is emptied and it
// becomes the generating request (no longer the promoted one).
ListenRequest* mark_request_generating(RequestStore& store, std::string_view id, std::string generation_id);
// Promotes `id` (the user asked for its answer): false when no request has
// it. A generating or answered request is left as it is; any other becomes
// "queued" and the promoted one, releasing an earlier promotion.
bool queue_listen_request(RequestStore& store, std::string_view id);
// An earlier promotion overtaken by a newer one: a queued request goes back
// to "available", or to "incomplete" when it was generated before.
void release_promoted_request(RequestStore& store, std::string_view id);
// The connection proved unusable for `id`: no longer promoted, "incomplete".
void abandon_listen_request(RequestStore& store, std::string_view id);
// Appends a streamed fragment to the generating request and re-reads its
// answer (the follow-up block held back); none without a generating request.
ListenRequest* append_answer_fragment(RequestStore& store, std::string_view fragment);

// The codes the listen window recognises.
inline constexpr std::string_view kInactiveCode = "inactive";
inline constexpr std::string_view kInvalidFollowUpCode = "invalid_follow_up";
inline constexpr std::string_view kRequestLimitCode = "request_limit";
inline constexpr std::string_view kRequestMissingCode = "request_missing";
inline constexpr std::string_view kAnswerNotReadyCode = "answer_not_ready";
inline constexpr std::string_view kSenderClosedCode = "sender_closed";

inline constexpr std::string_view kRequestUpdatedEvent = "realtime:request-updated";
void emit_request_updated(const commands::EventEmitter& emit, const ListenRequest& request);

namespace handlers {
Result<Json> get_listen_requests(RealtimeState& realtime);
Result<Json> get_recent_transcript(RealtimeState& realtime);
}  // namespace handlers

constexpr auto request_commands() {
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(
      command<"get_listen_requests", Sync>(handlers::get_listen_requests, state<RealtimeState>("state")),
      command<"get_recent_transcript", Sync>(handlers::get_recent_transcript, state<RealtimeState>("state")));
}

}  // namespace kiru::realtime
