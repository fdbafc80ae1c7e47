#pragma once
// `stream_vision_chat`: a question about a picture (usually a screen image),
// alone or within a conversation, sent to the backend's vision path; the
// answer streams to the asking window like a text chat ("text-chat-chunk",
// then "text-chat-end" with `model` null).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ai/chat/chat_commands.h"
#include "ai/chat/vision_body.h"
#include "core/result.h"
#include "net/stream_timeouts.h"

namespace kiru::chat {

inline constexpr std::string_view kVisionNoHeaders = "Vision request timed out: no response from the server";

// ---- Log lines (info, unless marked) ----
inline constexpr std::string_view kLogVisionStarted = "[vision] request started structured={} image: {}";
inline constexpr std::string_view kLogVisionNoHeaders = "[vision] no response headers within the first-chunk limit";  // warning
inline constexpr std::string_view kLogVisionFailed = "[vision] request failed timeout={} connect={}";  // warning
inline constexpr std::string_view kLogVisionStatus = "[vision] response status={}";
inline constexpr std::string_view kLogVisionFinished = "[vision] stream finished success={}";

// The picture as the request-started line describes it: not a data URL,
// invalid Base64, its byte count and size, or its byte count and
// "unreadable image".
std::string describe_image_data(std::string_view data_url);

boost::asio::awaitable<Result<void>> stream_vision_chat_within(std::string prompt, std::string image_data,
                                                               std::string token, std::optional<std::uint32_t> max_tokens,
                                                               std::optional<std::vector<ChatMessage>> messages,
                                                               std::optional<std::uint64_t> captured_at,
                                                               ChatContext context, VisionLimits limits);

boost::asio::awaitable<Result<void>> stream_vision_chat(std::string prompt, std::string image_data, std::string token,
                                                        std::optional<std::uint32_t> max_tokens,
                                                        std::optional<std::vector<ChatMessage>> messages,
                                                        std::optional<std::uint64_t> captured_at, ChatContext context);

constexpr auto vision_chat_commands() {
  using commands::arg;
  using commands::command;
  using enum commands::Mode;
  return commands::rows(command<"stream_vision_chat", Async>(
      stream_vision_chat, arg<std::string>("prompt"), arg<std::string>("imageData"), arg<std::string>("token"),
      arg<std::optional<std::uint32_t>>("maxTokens"), arg<std::optional<std::vector<ChatMessage>>>("messages"),
      arg<std::optional<std::uint64_t>>("capturedAt"), chat_context()));
}

}  // namespace kiru::chat
