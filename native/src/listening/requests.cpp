/*
 * Keeps the list of listen requests, moves them between statuses and writes them as JSON. A
 * request is created, may be queued as the single promoted one, is marked generating, and then
 * grows with each streamed fragment; it can also be released or abandoned. The functions take no
 * lock themselves: the store lives in the session record, so callers must hold that record's lock.
 * Changes to an existing request raise its version, so a reader can tell a newer state from an
 * older one.
 */
#include "listening/requests.h"

#include <algorithm>
#include <utility>

#include "core/encoding/json_text.h"
#include "core/encoding/uuid.h"
#include "listening/follow_ups.h"

namespace kiru::realtime {

Json request_json(const ListenRequest& r) {
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json suggestions = Json::array();
  for (const auto& s : r.suggestions) {
    Json one = Json::object();
    one["label"] = s.label;
    one["instruction"] = s.instruction;
    suggestions.push_back(std::move(one));
  }
  Json out = Json::object();
  out["id"] = r.id;
  out["taskId"] = r.task_id;
  out["taskRevision"] = r.task_revision;
  out["question"] = r.question;
  out["answer"] = r.answer;
  out["suggestions"] = std::move(suggestions);
  out["status"] = std::string(status_name(r.status));
  out["generationId"] = optional(r.generation_id);
  out["generationOrder"] = r.generation_order;
  out["translationLanguage"] = optional(r.translation_language);
  out["version"] = r.version;
  out["priority"] = r.priority;
  // Unlike the two optional fields above, which become null, an absent parent leaves its key out
  // entirely.
  if (r.parent_id) out["parentId"] = *r.parent_id;
  return out;
}

// Writes the same keys as request_json without building a document, so a field added to one must
// be added to the other.
std::string request_text(const ListenRequest& r) {
  JsonTextWriter out;
  // The answer is most of it; the rest is well under this.
  out.reserve(r.answer.size() + r.question.size() + 512);
  out.begin_object().field("id", r.id).field("taskId", r.task_id);
  out.key("taskRevision").unsigned_integer(r.task_revision);
  out.field("question", r.question).field("answer", r.answer);
  out.key("suggestions").begin_array();
  for (const auto& s : r.suggestions) out.begin_object().field("label", s.label).field("instruction", s.instruction).end_object();
  out.end_array();
  out.field("status", status_name(r.status)).field("generationId", r.generation_id);
  out.key("generationOrder").unsigned_integer(r.generation_order);
  out.field("translationLanguage", r.translation_language);
  out.key("version").unsigned_integer(r.version);
  out.key("priority").number(r.priority);
  if (r.parent_id) out.field("parentId", *r.parent_id);
  out.end_object();
  return std::move(out).take();
}

Json requests_json(const RequestStore& store) {
  Json out = Json::array();
  for (const auto& r : store.requests) out.push_back(request_json(r));
  return out;
}

ListenRequest* find_listen_request(RequestStore& store, std::string_view id) {
  auto it = std::find_if(store.requests.begin(), store.requests.end(), [&](const ListenRequest& r) { return r.id == id; });
  return it == store.requests.end() ? nullptr : &*it;
}

ListenRequest* make_new_task_request(RequestStore& store, std::string_view question, std::string_view recent_transcript) {
  // With 199 requests held one more fits; at 200 the new one is refused and no older one is
  // dropped. Callers must handle null.
  if (store.requests.size() >= kMaxListenRequests) return nullptr;
  auto id = encoding::new_uuid_v4();
  if (!id) return nullptr;
  ListenRequest request;
  request.id = id.value();
  request.task_id = id.value();
  request.question = std::string(question);
  request.recent_transcript = std::string(recent_transcript);
  store.requests.push_back(std::move(request));
  // Points into the vector: a later append may move the elements, so the pointer must not be kept
  // across one.
  return &store.requests.back();
}

ListenRequest* mark_request_generating(RequestStore& store, std::string_view id, std::string generation_id) {
  ListenRequest* request = find_listen_request(store, id);
  // Checked before anything changes, so an unknown id leaves the counter and the current
  // generation as they were.
  if (!request) return nullptr;
  ++store.generation_counter;
  // A request that starts generating is no longer waiting; a different promoted request keeps its
  // place.
  if (store.promoted_request_id == id) store.promoted_request_id.reset();
  store.generating_request_id = std::string(id);
  store.active_response_id.reset();
  request->generation_id = std::move(generation_id);
  // The counter starts at 0 and is raised first, so the first generation gets 1 and 0 means never
  // generated. Generating the same request again gives it a new, higher number.
  request->generation_order = store.generation_counter;
  request->answer.clear();
  // The raw buffer must go as well as the answer: append_answer_fragment parses all of it, so old
  // text would reappear in front of the new.
  request->answer_buffer.clear();
  request->suggestions.clear();
  request->status = ListenRequestStatus::Generating;
  ++request->version;
  return request;
}

namespace {
void set_status(ListenRequest& request, ListenRequestStatus status) {
  // Setting the same status again leaves the version alone, so a repeated call does not look like
  // a change.
  if (request.status == status) return;
  request.status = status;
  ++request.version;
}
}  // namespace

bool queue_listen_request(RequestStore& store, std::string_view id) {
  ListenRequest* request = find_listen_request(store, id);
  if (!request) return false;
  // Counts as success without promoting anything: the request is already being answered or done,
  // and another promoted request stays promoted.
  if (request->status == ListenRequestStatus::Generating || request->status == ListenRequestStatus::Answered) return true;
  // Only one request is promoted at a time. If A waits and B is queued, B takes the slot, A is
  // released and B becomes Queued. Queuing A twice finds its own id in the slot and releases
  // nothing.
  std::optional<std::string> earlier = std::exchange(store.promoted_request_id, std::string(id));
  if (earlier && *earlier != id) release_promoted_request(store, *earlier);
  set_status(*request, ListenRequestStatus::Queued);
  return true;
}

void release_promoted_request(RequestStore& store, std::string_view id) {
  ListenRequest* request = find_listen_request(store, id);
  // Only a request still waiting goes back; one that meanwhile generated or
  // finished keeps its status.
  if (!request || request->status != ListenRequestStatus::Queued) return;
  // A generation id shows that an answer was started before, so the request returns to Incomplete;
  // one never started returns to Available.
  set_status(*request, request->generation_id ? ListenRequestStatus::Incomplete : ListenRequestStatus::Available);
}

void abandon_listen_request(RequestStore& store, std::string_view id) {
  if (store.promoted_request_id == id) store.promoted_request_id.reset();
  // Applies from any status, unlike a release, which acts only on a queued request.
  if (ListenRequest* request = find_listen_request(store, id)) set_status(*request, ListenRequestStatus::Incomplete);
}

ListenRequest* append_answer_fragment(RequestStore& store, std::string_view fragment) {
  if (!store.generating_request_id) return nullptr;
  ListenRequest* request = find_listen_request(store, *store.generating_request_id);
  if (!request) return nullptr;
  request->answer_buffer += fragment;
  // The whole buffer is parsed each time, not just the fragment, because a follow-up block can be
  // split across fragments. Answer and suggestions are therefore replaced, never appended to.
  auto parsed = parse_follow_ups(request->answer_buffer, false);
  request->answer = std::move(parsed.answer);
  request->suggestions = std::move(parsed.suggestions);
  ++request->version;
  return request;
}

void emit_request_updated(const commands::EventEmitter& emit, const ListenRequest& request) {
  // Sent once per streamed fragment with the whole answer so far: written
  // straight to text, never built as a document.
  commands::send_text(emit, kRequestUpdatedEvent, {request_text(request)});
}

namespace handlers {

Result<Json> get_listen_requests(RealtimeState& realtime) {
  return realtime.session->with([](SessionRecord& record) { return requests_json(record.request_store); });
}

Result<Json> get_recent_transcript(RealtimeState& realtime) {
  return realtime.session->with([](SessionRecord& record) {
    // Starts as an array, so a session without lines yields an empty list, not null.
    Json lines = Json::array();
    for (const auto& line : record.transcript_lines) lines.push_back(line);
    return lines;
  });
}

}  // namespace handlers
}  // namespace kiru::realtime
