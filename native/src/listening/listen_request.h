#pragma once
// Listen requests: the questions a listening session detects or the user
// asks as follow-ups, with the answer streamed for each, and the store of
// them kept in the session record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiru::realtime {

inline constexpr std::size_t kMaxListenRequests = 200;

enum class ListenRequestStatus { Available, Queued, Generating, Answered, Incomplete };

// The status word of the JSON form.
constexpr std::string_view status_name(ListenRequestStatus status) {
  switch (status) {
    case ListenRequestStatus::Available: return "available";
    case ListenRequestStatus::Queued: return "queued";
    case ListenRequestStatus::Generating: return "generating";
    case ListenRequestStatus::Answered: return "answered";
    case ListenRequestStatus::Incomplete: return "incomplete";
  }
  return "available";
}

// One follow-up suggestion: a button text and what to ask when it is chosen.
struct Suggestion {
  std::string label;
  std::string instruction;
  bool operator==(const Suggestion&) const = default;
};

struct ListenRequest {
  std::string id;       // version-4 UUID
  std::string task_id;  // every request is its own task: equals id
  std::uint64_t task_revision = 1;
  std::string question;
  std::string answer;  // without the follow-up block
  std::vector<Suggestion> suggestions;  // at most 3
  ListenRequestStatus status = ListenRequestStatus::Available;
  std::optional<std::string> generation_id;
  std::uint64_t generation_order = 0;
  std::optional<std::string> translation_language;
  std::uint64_t version = 1;
  double priority = 1.0;
  std::optional<std::string> parent_id;

  // Kept with the request, never sent to the UI.
  std::string recent_transcript;
  std::optional<nlohmann::json> follow_up;  // {parent_answer, parent_task}
  std::string answer_buffer;                // raw streamed text, follow-up block included
};

struct RequestStore {
  std::vector<ListenRequest> requests;  // creation order
  std::optional<std::string> promoted_request_id;
  std::optional<std::string> generating_request_id;
  std::optional<std::string> active_response_id;
  std::uint64_t generation_counter = 0;
};

}  // namespace kiru::realtime
