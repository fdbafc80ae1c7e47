#pragma once
// The window events of a streamed answer and the handling of each stream
// event: "text-chat-chunk" carries one piece of answer text, "text-chat-end"
// closes a successful answer. Both go only to the window that asked.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands/events.h"

namespace kiru::chat {

using Json = Json;

inline constexpr std::string_view kChunkEvent = "text-chat-chunk";  // payload: the text as a JSON string
inline constexpr std::string_view kEndEvent = "text-chat-end";      // payload: see finish_*_stream
inline constexpr std::string_view kClaudeProvider = "anthropic";

// The window that asked: its emitter sends there only, even if the window
// has closed meanwhile (the send then simply reaches nobody).
struct ChatWindow {
  commands::EventEmitter emit;
};

void emit_text_chat_chunk(const ChatWindow& window, std::string_view text);
void emit_text_chat_end(const ChatWindow& window, const Json& payload);

// {"success": true, "usage": usage or null, "model": model or null,
//  "finishReason": reason or null}, in that order.
Json openai_end_payload(const std::optional<std::string>& model, const Json& usage,
                        const std::optional<std::string>& finish_reason);
void finish_openai_stream(const ChatWindow& window, const std::optional<std::string>& model, const Json& usage,
                          const std::optional<std::string>& finish_reason);

// What one chat-completions stream has shown so far.
class OpenAiStream {
 public:
  explicit OpenAiStream(const ChatWindow& window) : window_(window) {}
  // One data payload: text pieces are sent at once; the finish reason and a
  // non-null usage replace earlier ones. Payloads that are not JSON are skipped.
  void on_payload(std::string_view payload);
  void finish(const std::optional<std::string>& model) const;

  const std::optional<std::string>& finish_reason() const { return finish_reason_; }
  const Json& usage() const { return usage_; }

 private:
  const ChatWindow& window_;
  std::optional<std::string> finish_reason_;
  Json usage_ = nullptr;
};

// The usage record of the Claude end event.
struct ClaudeUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t total_tokens = 0;
};
ClaudeUsage read_claude_usage(const Json& usage);

// {"success": true, "usage": record or null, "model": model, "provider": "anthropic"}.
Json claude_end_payload(const std::optional<ClaudeUsage>& usage, std::string_view model);

// What one Claude relay stream has shown so far.
class ClaudeStream {
 public:
  explicit ClaudeStream(const ChatWindow& window) : window_(window) {}
  void on_payload(std::string_view payload);
  void finish(std::string_view model) const;
  const std::optional<ClaudeUsage>& usage() const { return usage_; }

 private:
  const ChatWindow& window_;
  std::optional<ClaudeUsage> usage_;
};

}  // namespace kiru::chat
