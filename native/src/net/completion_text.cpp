/*
 * Joins the text deltas of a streamed chat answer into one string. Each Bytes piece goes to a line
 * reader, which calls back with event payloads; the callback extracts the delta text and appends
 * it to a string shared with the loop. The callback cannot end the read itself, so it raises a
 * flag that the loop turns into an error. The pipe is left open on every return; closing it is the
 * caller's part.
 */
#include "net/completion_text.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "net/http_client.h"
#include "net/sse.h"

namespace kiru::chat {

namespace {

// The event's delta text, when it has one.
std::optional<std::string> delta_content(std::string_view payload) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so
  // the next test skips it too.
  const Json event = Json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
  if (!event.is_object()) return std::nullopt;
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json& choice = (*choices)[0];
  if (!choice.is_object()) return std::nullopt;
  auto delta = choice.find("delta");
  if (delta == choice.end() || !delta->is_object()) return std::nullopt;
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

}  // namespace

boost::asio::awaitable<Result<std::string>> read_completion_text(BodyPipe& pipe,
                                                                 std::optional<stream_timeout::StreamTimeouts> timeouts) {
  std::string collected;
  bool too_large = false;
  bool received_any = false;
  SseLineReader lines;
  const auto on_payload = [&](std::string_view payload) {
    if (too_large) return;
    auto content = delta_content(payload);
    if (!content) return;
    // Subtracting avoids overflow and cannot wrap, since `collected` never passes the limit: with
    // 10 bytes of room left, a delta of 10 fits and one of 11 is refused whole.
    if (content->size() > backend::kMaxBodyBytes - collected.size()) {
      too_large = true;
      return;
    }
    collected += *content;
  };
  while (true) {
    std::optional<std::chrono::milliseconds> limit;
    // The first Bytes piece switches the limit, even when it holds no delta text; a Head piece
    // does not.
    if (timeouts) limit = received_any ? timeouts->between_data : timeouts->before_first_data;
    std::optional<BodyPiece> piece = co_await pipe.next(limit);
    if (!piece) {
      // No piece means a limit passed, so `limit` holds a value here. The cast drops fractions:
      // 1500 ms is reported as 1.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit).count();
      co_return error(fmt::format(fmt::runtime(stream_timeout::kNoDataTimedOut), seconds));
    }
    switch (piece->kind) {
      case BodyPiece::Kind::Head:
        break;
      case BodyPiece::Kind::Bytes: {
        received_any = true;
        // The flag is tested before the feed's result: a piece holding both the oversized delta
        // and "[DONE]" would otherwise return the cut text as a complete answer.
        const Feed fed = lines.feed(piece->text, on_payload);
        // The caller's pipe closer hangs the transfer up.
        if (too_large) co_return error(std::string(backend::kBodyTooLarge));
        switch (fed) {
          case Feed::Done:
            co_return collected;
          case Feed::TooLong:
            co_return error(std::string(kEventTooLarge));
          case Feed::More:
            break;
        }
        break;
      }
      case BodyPiece::Kind::End:
        co_return collected;
      case BodyPiece::Kind::Error:
        co_return error(std::move(piece->text));
    }
  }
}

}  // namespace kiru::chat
