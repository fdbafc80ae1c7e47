#pragma once
// Replies of the backend's question detection, for tests of end-of-turn
// answering: the stream's events, the reply object in each shape, and
// whole streams built from raw lines.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_backend.h"

namespace kiru::testing {

inline constexpr std::string_view kQuestionDetectionRoute = "/api/ai/openai/question-detection";

// The reply object: `content` holds the JSON text of {question, answer}.
inline nlohmann::json detection_reply(const nlohmann::json& question, const nlohmann::json& answer, int version = 6) {
  return {{"selectionVersion", version}, {"content", nlohmann::json({{"question", question}, {"answer", answer}}).dump()}};
}
inline nlohmann::json no_question_reply() { return detection_reply(nullptr, nullptr); }

inline std::string answer_delta_line(std::string_view delta) {
  return "data: " + nlohmann::json({{"type", "answer_delta"}, {"delta", delta}}).dump() + "\n";
}
inline std::string completed_line(const nlohmann::json& reply) {
  return "data: " + nlohmann::json({{"type", "completed"}, {"response", reply}}).dump() + "\n";
}

// A stream: the deltas, then the completed event for `reply`.
inline std::string detection_stream(const std::vector<std::string>& deltas, const nlohmann::json& reply) {
  std::string body;
  for (const auto& d : deltas) body += answer_delta_line(d) + "\n";
  return body + completed_line(reply) + "\n";
}

inline Reply detection_sse(std::string body) { return Reply::sse_raw(std::move(body)); }

}  // namespace kiru::testing
