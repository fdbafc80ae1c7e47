/*
 * Builds the JSON body for a vision request, either for a single picture or for a picture with a
 * conversation. Whether a message list was passed decides the default token limit, the detail
 * level and whether the list is checked and added.
 */
#include "ai/chat/vision_body.h"

#include <algorithm>

#include "core/encoding/text.h"

namespace kiru::chat {
namespace {

bool valid_conversation(const std::vector<ChatMessage>& messages) {
  if (messages.empty() || messages.size() > kVisionMaxMessages) return false;
  // back() relies on the empty list having been turned away above.
  if (messages.back().role != "user") return false;
  std::size_t chars = 0;
  for (const auto& m : messages) {
    // Summed across messages and tested after each: exactly 20,000 passes, 20,001 stops the count.
    chars += text::count_chars(m.content);
    if (chars > kVisionMaxContentChars) return false;
  }
  return true;
}

}  // namespace

Result<nlohmann::json> build_vision_body(std::string_view prompt, std::string_view image,
                                         std::optional<std::uint32_t> max_tokens,
                                         const std::optional<std::vector<ChatMessage>>& messages,
                                         std::optional<std::uint64_t> captured_at) {
  const bool conversation = messages.has_value();
  // A given 50 becomes 100 and 5000 becomes 3000; the defaults are used unclamped.
  const std::uint32_t tokens =
      max_tokens ? std::clamp(*max_tokens, kVisionMinTokens, kVisionMaxTokens)
                 : (conversation ? kVisionDefaultConversationTokens : kVisionDefaultTokens);

  nlohmann::json body = nlohmann::json::object();
  body["prompt"] = prompt;
  body["imageData"] = image;
  body["maxTokens"] = tokens;
  body["detail"] = conversation ? kVisionDetailConversation : kVisionDetailSingle;
  body["temperature"] = kVisionTemperature;
  if (!conversation) return body;

  // A list that is present but empty is refused here, not treated as a single picture.
  if (!valid_conversation(*messages)) return error(std::string(kInvalidVisionConversation));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& m : *messages) list.push_back({{"role", m.role}, {"content", m.content}});
  body["messages"] = std::move(list);
  if (captured_at) body["capturedAt"] = *captured_at;
  return body;
}

}  // namespace kiru::chat
