/*
 * Puts a listen request in line for an answer and tells the caller how that went. Both handlers
 * refuse an inactive or paused session, queue the request, then run scheduler_tick. The tick
 * returns nothing, so they read the outcome from the request's status afterwards. The follow-up
 * handler first makes a new request out of a finished parent, then takes the same path.
 */
#include "listening/answering/answer_commands.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/encoding/text.h"
#include "listening/answering/answer_scheduler.h"
#include "listening/requests.h"
#include "listening/session/realtime_session.h"

namespace kiru::realtime::handlers {

namespace {
Error code(std::string_view text) { return error(std::string(text)); }
}  // namespace

Result<void> promote_listen_request(RealtimeState& realtime, commands::EventEmitter emit, RealtimeOptions options,
                                    std::string request_id) {
  return realtime.session->with([&](SessionRecord& r) -> Result<void> {
    if (!r.is_active || r.paused) return code(kInactiveCode);
    auto& store = r.request_store;
    if (!queue_listen_request(store, request_id)) return code(kRequestMissingCode);
    scheduler_tick(r, emit, options, std::chrono::steady_clock::now());
    emit_listen_requests(emit, store);
    // The dispatch found no usable connection and gave the request up.
    const ListenRequest* request = find_listen_request(store, request_id);
    if (request && request->status == ListenRequestStatus::Incomplete) return code(kSenderClosedCode);
    // Success doesn't mean the request was sent: while another answer is running, the tick leaves
    // it queued for a later one.
    return {};
  });
}

Result<Json> follow_up_listen_request(RealtimeState& realtime, commands::EventEmitter emit, RealtimeOptions options,
                                      std::string parent_id, std::string instruction) {
  return realtime.session->with([&](SessionRecord& r) -> Result<Json> {
    if (!r.is_active || r.paused) return code(kInactiveCode);
    const std::string_view trimmed = text::trim(instruction);
    // The limit applies to the trimmed text and counts characters, not bytes: 1000 pass, 1001 are
    // refused.
    if (trimmed.empty() || text::count_chars(trimmed) > kMaxFollowUpInstructionChars) return code(kInvalidFollowUpCode);
    auto& store = r.request_store;
    if (store.requests.size() >= kMaxListenRequests) return code(kRequestLimitCode);
    const ListenRequest* parent = find_listen_request(store, parent_id);
    if (!parent) return code(kRequestMissingCode);
    // An Incomplete parent is accepted too, so an answer that was cut short can be continued as
    // long as some text of it arrived.
    const bool finished = parent->status == ListenRequestStatus::Answered || parent->status == ListenRequestStatus::Incomplete;
    if (!finished || text::is_blank(parent->answer)) return code(kAnswerNotReadyCode);

    // Copied before the append: the store's vector may move its requests.
    nlohmann::json follow_up = nlohmann::json::object();
    follow_up["parent_answer"] = std::string(text::truncate_chars(parent->answer, kMaxParentAnswerChars));
    follow_up["parent_task"] = parent->question;
    const std::string transcript = parent->recent_transcript;
    const std::string parent_key = parent->id;

    ListenRequest* made = make_new_task_request(store, trimmed, transcript);
    // Only when no random id could be made: nothing was added.
    if (!made) return code(kRequestMissingCode);
    made->parent_id = parent_key;
    made->follow_up = std::move(follow_up);
    // Copied so that the steps below can find the request by id and don't rely on made staying
    // valid while the store changes.
    const std::string id = made->id;

    if (!queue_listen_request(store, id)) return code(kRequestMissingCode);
    scheduler_tick(r, emit, options, std::chrono::steady_clock::now());
    emit_listen_requests(emit, store);

    const ListenRequest* request = find_listen_request(store, id);
    if (!request) return code(kRequestMissingCode);
    if (request->status == ListenRequestStatus::Incomplete) return code(kSenderClosedCode);
    // Taken after the tick and still under the lock, so the caller sees the state the request has
    // reached, not the one it was created with.
    return request_json(*request);
  });
}

}  // namespace kiru::realtime::handlers
