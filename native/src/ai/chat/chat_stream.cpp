/*
 * Drives a response body from the pipe to the window. One loop, pump, waits for pieces, feeds them
 * to the line reader and lets a callback pass each payload to the stream object of its format. The
 * two body readers wrap that loop and call finish only when it succeeded. The response head must
 * already have been taken from the pipe, and for the Claude reader its status must have been
 * checked too.
 */
#include "ai/chat/chat_stream.h"

#include <chrono>

#include <fmt/format.h>

#include "net/error_text.h"
#include "net/sse.h"
#include "core/logging/log.h"

namespace kiru::chat {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The shared loop: pieces through the line rules until "[DONE]", the end of
// the body or the first failure. `logged` says whether this is the chat
// reader with its log lines and time-out texts.
template <class OnPayload>
asio::awaitable<Result<void>> pump(BodyPipe& pipe, std::optional<StreamTimeouts> timeouts, bool logged,
                                   OnPayload&& on_payload) {
  const auto log = log::target(kLogTarget);
  const auto start = Clock::now();
  SseLineReader lines;
  bool received_any = false;
  while (true) {
    // Chosen anew for each wait, so it bounds the silence between pieces and not the length of the
    // whole answer. Without `timeouts` the wait gets no limit.
    std::optional<std::chrono::milliseconds> limit;
    if (timeouts) limit = received_any ? timeouts->between_data : timeouts->before_first_data;
    std::optional<BodyPiece> piece = co_await pipe.next(limit);
    // No piece means the limit ran out, which is why `limit` can be dereferenced. The seconds are
    // cut to whole ones: 1500 ms is reported as 1.
    if (!piece) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit).count();
      log->warn(fmt::runtime(kLogNoData), seconds, received_any);
      co_return error(fmt::format(fmt::runtime(kNoDataTimedOut), seconds));
    }
    switch (piece->kind) {
      case BodyPiece::Kind::Bytes: {
        if (!received_any) {
          received_any = true;
          if (logged) log->info(fmt::runtime(kLogFirstChunk), elapsed_ms(start));
        }
        // Payloads are handed to the callback during this call, before the next piece is awaited.
        const Feed fed = lines.feed(piece->text, on_payload);
        // The end marker finishes the read at once, without waiting for the body to close.
        if (fed == Feed::Done) {
          if (logged) log->info(fmt::runtime(kLogEndedWithDone), elapsed_ms(start));
          co_return Result<void>();
        }
        if (fed == Feed::TooLong) co_return error(std::string(kEventTooLarge));
        break;
      }
      // Not data: received_any stays unchanged, and so does the limit that applies to the next
      // wait.
      case BodyPiece::Kind::Head:
        break;
      case BodyPiece::Kind::End:
        // A body that closes without the marker still counts as success, so the caller sends the
        // end event.
        if (logged) log->info(fmt::runtime(kLogEndedWithoutDone), elapsed_ms(start));
        co_return Result<void>();
      case BodyPiece::Kind::Error:
        // Only the chat reader swaps in its own time-out text; for the Claude reader a time-out
        // falls through to the piece's description.
        if (logged && piece->timed_out) {
          log->warn(kLogBodyTimedOut);
          co_return error(std::string(kBodyTimedOut));
        }
        co_return error(std::move(piece->text));
    }
  }
}

}  // namespace

asio::awaitable<Result<void>> read_chat_body(BodyPipe& pipe, const ChatWindow& window,
                                             std::optional<std::string> model,
                                             std::optional<StreamTimeouts> timeouts) {
  // The stream object keeps a reference to `window`, so the window must outlive this coroutine, as
  // must the pipe.
  OpenAiStream stream(window);
  auto read = co_await pump(pipe, timeouts, true, [&](std::string_view payload) { stream.on_payload(payload); });
  if (!read) co_return read;
  stream.finish(model);
  co_return Result<void>();
}

asio::awaitable<Result<void>> read_chat_stream(BodyPipe& pipe, const backend::ResponseHead& head,
                                               const ChatWindow& window, std::optional<std::string> model,
                                               std::optional<StreamTimeouts> timeouts) {
  // An error response has a body of its own, which is read as an error text and not fed to the
  // event loop.
  if (!head.success()) co_return error(co_await refused(pipe, head));
  co_return co_await read_chat_body(pipe, window, std::move(model), timeouts);
}

asio::awaitable<std::string> refused(BodyPipe& pipe, const backend::ResponseHead& head) {
  const std::string body = co_await read_rest(pipe);
  co_return backend::parse_error_body(head, body);
}

asio::awaitable<Result<void>> read_claude_body(BodyPipe& pipe, const ChatWindow& window, std::string model) {
  ClaudeStream stream(window);
  // No time limits and no chat log lines here; the line rules and the size check are the same.
  auto read = co_await pump(pipe, std::nullopt, false, [&](std::string_view payload) { stream.on_payload(payload); });
  if (!read) co_return read;
  stream.finish(model);
  co_return Result<void>();
}

}  // namespace kiru::chat
