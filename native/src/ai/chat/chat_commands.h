#pragma once
// The text chat commands: `stream_chat` relays a conversation to the
// backend's chat-completions stream, `stream_claude_chat` to its Claude
// stream. Both stream the answer to the asking window ("text-chat-chunk",
// then "text-chat-end") and answer null once the stream is over.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "ai/chat/chat_events.h"
#include "core/commands/dispatch.h"
#include "core/result.h"

namespace kiru::chat {

// One message of a conversation; other members are ignored.
struct ChatMessage {
  std::string role;
  std::string content;
};

inline constexpr std::string_view kChatStreamPath = "/api/ai/openai/stream";
inline constexpr std::string_view kClaudeStreamPath = "/api/ai/claude/stream";
inline constexpr std::string_view kDefaultChatModel = "gpt-4o-mini";
inline constexpr std::string_view kClaudeModels[] = {"claude-sonnet-5", "claude-haiku-4-5-20251001"};
inline constexpr int kClaudeMaxCompletionTokens = 1000;
inline constexpr std::string_view kClaudeRequestRejected = "CLAUDE_REQUEST_REJECTED";

// "vision" only for exactly "vision"; "ask" otherwise.
std::string_view usage_feature(const std::optional<std::string>& feature);

nlohmann::ordered_json chat_request_body(const std::vector<ChatMessage>& messages, std::string_view model);
nlohmann::ordered_json claude_request_body(const std::vector<ChatMessage>& messages, std::string_view model);

// What a chat task needs besides its arguments: the asking window's events
// (commands::window_events()).
struct ChatContext {
  ChatWindow window;
};
struct ChatContextParam {
  using value_type = ChatContext;
  Result<ChatContext> read(const commands::Call& call) const;
};
constexpr ChatContextParam chat_context() { return {}; }

boost::asio::awaitable<Result<void>> stream_chat(std::vector<ChatMessage> messages, std::optional<std::string> model,
                                                 std::optional<std::string> feature, std::string token,
                                                 ChatContext context);
boost::asio::awaitable<Result<void>> stream_claude_chat(std::vector<ChatMessage> messages, std::string model,
                                                        std::optional<std::string> feature, std::string token,
                                                        ChatContext context);

}  // namespace kiru::chat

namespace kiru::commands {
template <>
struct ArgType<chat::ChatMessage> {
  using value_type = chat::ChatMessage;
  static Result<chat::ChatMessage> read(const Json& value) {
    return read_record<chat::ChatMessage>(value, "struct ChatMessage", field("role", &chat::ChatMessage::role),
                                          field("content", &chat::ChatMessage::content));
  }
};
}  // namespace kiru::commands

namespace kiru::chat {
constexpr auto chat_commands() {
  using commands::arg;
  using commands::command;
  using enum commands::Mode;
  return commands::rows(
      command<"stream_chat", Async>(stream_chat, arg<std::vector<ChatMessage>>("messages"),
                                    arg<std::optional<std::string>>("model"),
                                    arg<std::optional<std::string>>("feature"), arg<std::string>("token"),
                                    chat_context()),
      command<"stream_claude_chat", Async>(stream_claude_chat, arg<std::vector<ChatMessage>>("messages"),
                                           arg<std::string>("model"), arg<std::optional<std::string>>("feature"),
                                           arg<std::string>("token"), chat_context()));
}
}  // namespace kiru::chat
