#pragma once
// Reading a streamed chat answer whose response headers have arrived: the
// body's pieces come through a BodyPipe, every text piece goes to the asking
// window at once, and a successful stream ends with one "text-chat-end".

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/body_pipe.h"
#include "ai/chat/chat_events.h"
#include "core/result.h"
#include "net/stream_timeouts.h"

namespace kiru::chat {

inline constexpr std::string_view kLogTarget = "app_lib";

// ---- Error texts ----
// The whole-request time limit of the client ran out while the body was read.
inline constexpr std::string_view kBodyTimedOut = "Response timed out while receiving data";
// No piece within the limit in force; whole seconds of that limit.
inline constexpr std::string_view kNoDataTimedOut = stream_timeout::kNoDataTimedOut;

// ---- Log lines (info, unless marked) ----
inline constexpr std::string_view kLogFirstChunk = "[stream] first chunk after {}ms";
inline constexpr std::string_view kLogEndedWithoutDone = "[stream] ended without [DONE] after {}ms";
inline constexpr std::string_view kLogEndedWithDone = "[stream] ended with [DONE] after {}ms";
inline constexpr std::string_view kLogBodyTimedOut = "[stream] response body timed out";              // warning
inline constexpr std::string_view kLogNoData = "[stream] no data for {}s, received_any={}";          // warning

using stream_timeout::StreamTimeouts;

// A chat-completions stream: chunks, then the end event with `model`
// (null when none). Fails with the time-out texts above or the client's
// description of a read error; a failure sends no end event.
boost::asio::awaitable<Result<void>> read_chat_body(BodyPipe& pipe, const ChatWindow& window,
                                                    std::optional<std::string> model,
                                                    std::optional<StreamTimeouts> timeouts);

// The whole read of a chat-completions answer whose head has arrived: a
// status outside 200-299 fails with the backend error text (nothing sent).
boost::asio::awaitable<Result<void>> read_chat_stream(BodyPipe& pipe, const backend::ResponseHead& head,
                                                      const ChatWindow& window, std::optional<std::string> model,
                                                      std::optional<StreamTimeouts> timeouts);

// Reads the rest of a refused response: its backend error text.
boost::asio::awaitable<std::string> refused(BodyPipe& pipe, const backend::ResponseHead& head);

// The Claude relay's stream: its own events, the Claude end event; a read
// error fails with the client's description (no special time-out text).
boost::asio::awaitable<Result<void>> read_claude_body(BodyPipe& pipe, const ChatWindow& window, std::string model);

}  // namespace kiru::chat
