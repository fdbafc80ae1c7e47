#include "listening/requests.h"

#include <algorithm>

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
  if (r.parent_id) out["parentId"] = *r.parent_id;
  return out;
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

void emit_request_updated(const commands::EventEmitter& emit, const ListenRequest& request) {
  commands::send(emit, kRequestUpdatedEvent, request_json(request));
}

namespace handlers {

Result<Json> get_listen_requests(RealtimeState& realtime) {
  return realtime.session->with([](SessionRecord& record) { return requests_json(record.request_store); });
}

Result<Json> get_recent_transcript(RealtimeState& realtime) {
  return realtime.session->with([](SessionRecord& record) {
    Json lines = Json::array();
    for (const auto& line : record.transcript_lines) lines.push_back(line);
    return lines;
  });
}

}  // namespace handlers
}  // namespace kiru::realtime
