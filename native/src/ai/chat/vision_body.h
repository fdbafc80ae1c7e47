#pragma once
// The request body of the backend's vision path, shared by the streamed
// vision chat (a prompt, a screen picture and maybe the conversation so far)
// and document transcription (one picture, no conversation).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/chat/chat_commands.h"
#include "core/result.h"
#include "net/stream_timeouts.h"

namespace kiru::chat {

inline constexpr std::string_view kVisionPath = "/api/ai/openai/vision";

// The time limits of one request to the vision path, the chat's and a
// document transcription's alike; tests shorten them.
struct VisionLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::milliseconds whole_request{std::chrono::seconds(120)};
  std::chrono::milliseconds headers{std::chrono::seconds(45)};  // from sending to the response headers
  stream_timeout::StreamTimeouts stream = stream_timeout::kVisionStreamTimeouts;
};

inline constexpr std::uint32_t kVisionMinTokens = 100;
inline constexpr std::uint32_t kVisionMaxTokens = 3000;
// When the caller names no maximum.
inline constexpr std::uint32_t kVisionDefaultTokens = 800;               // a single picture
inline constexpr std::uint32_t kVisionDefaultConversationTokens = 3000;  // with a conversation
inline constexpr double kVisionTemperature = 0.3;
inline constexpr std::string_view kVisionDetailSingle = "low";
inline constexpr std::string_view kVisionDetailConversation = "auto";

// A conversation's bounds.
inline constexpr std::size_t kVisionMaxMessages = 40;
inline constexpr std::size_t kVisionMaxContentChars = 20'000;  // all contents together, in code points
inline constexpr std::string_view kInvalidVisionConversation = "Invalid Vision conversation";

// {prompt, imageData, maxTokens, detail, temperature[, messages[, capturedAt]]}.
// The backend reads a plain JSON object, so the keys go out sorted (the
// messages' too). `max_tokens` is clamped to 100..3000. Without messages the
// detail is "low" and a capture time is dropped; with messages the detail is
// "auto" and the list must hold 1 to 40 messages, end with a "user" message
// and carry at most 20,000 characters of content, else the answer is
// kInvalidVisionConversation.
Result<nlohmann::json> build_vision_body(std::string_view prompt, std::string_view image,
                                         std::optional<std::uint32_t> max_tokens,
                                         const std::optional<std::vector<ChatMessage>>& messages,
                                         std::optional<std::uint64_t> captured_at);

}  // namespace kiru::chat
