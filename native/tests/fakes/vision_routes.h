#pragma once
// Replies and request facts of the backend's vision path, for tests that
// stand in for transcription.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_backend.h"

namespace kiru::testing {

inline constexpr std::string_view kVisionRoute = "/api/ai/openai/vision";

// One chat-completion chunk carrying `text` as its content delta.
inline std::string content_delta(std::string_view text) {
  return nlohmann::json({{"choices", nlohmann::json::array({{{"delta", {{"content", text}}}}})}}).dump();
}

// A streamed answer: one event per delta, then "[DONE]" unless `done` is false.
inline Reply vision_answer(const std::vector<std::string>& deltas, bool done = true) {
  std::vector<std::string> payloads;
  for (const auto& d : deltas) payloads.push_back(content_delta(d));
  if (done) payloads.push_back("[DONE]");
  return Reply::sse(payloads);
}

// The picture a vision request carried (its `imageData`), or "" when none.
inline std::string image_data(const RecordedRequest& request) {
  const auto body = request.json();
  if (!body.is_object() || !body.contains("imageData") || !body["imageData"].is_string()) return {};
  return body["imageData"].get<std::string>();
}

}  // namespace kiru::testing
