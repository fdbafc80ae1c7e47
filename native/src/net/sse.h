#pragma once
// Reading server-sent-event streams as the backend sends them: body pieces
// of any size, decoded as UTF-8 across piece boundaries, split into lines at
// line feeds, trimmed, and only "data: " lines kept. "[DONE]" ends a stream.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/encoding/text.h"
#include "core/encoding/utf8.h"

namespace kiru::chat {

inline constexpr std::string_view kDataPrefix = "data: ";
inline constexpr std::string_view kDonePayload = "[DONE]";

// No line (and so no event) may grow beyond this: a peer that never ends
// its line must not take the app's memory.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;
inline constexpr std::string_view kEventTooLarge = "a streamed event is larger than 1 MiB";

// TooLong: a line passed kMaxLineBytes; the stream must end (kEventTooLarge).
enum class Feed { More, Done, TooLong };

// The line rules of a streamed reply. feed() decodes a piece, handles every
// line it completes and answers Done when a "[DONE]" payload ended the
// stream (the rest of that piece is not looked at), TooLong when a line
// passed kMaxLineBytes. The buffer keeps only the unfinished line; at the
// end of the body it is simply dropped.
class SseLineReader {
 public:
  // on_payload(std::string_view payload) for each data line, in order; the
  // payload is never empty and never "[DONE]".
  template <class OnPayload>
  Feed feed(std::string_view bytes, OnPayload&& on_payload) {
    const std::size_t scan_from = buffer_.size();
    decoder_.decode(bytes, buffer_);
    std::size_t start = 0;
    std::size_t nl = buffer_.find('\n', scan_from);
    while (nl != std::string::npos) {
      if (nl - start > kMaxLineBytes) return too_long();
      const std::string_view line = text::trim(std::string_view(buffer_).substr(start, nl - start));
      start = nl + 1;
      if (line.starts_with(kDataPrefix)) {
        const std::string_view payload = line.substr(kDataPrefix.size());
        if (payload == kDonePayload) {
          buffer_.clear();
          return Feed::Done;
        }
        on_payload(payload);
      }
      nl = buffer_.find('\n', start);
    }
    buffer_.erase(0, start);
    if (buffer_.size() > kMaxLineBytes) return too_long();
    return Feed::More;
  }

  // The unfinished line (for tests and logs).
  const std::string& pending_line() const { return buffer_; }

 private:
  Feed too_long() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    return Feed::TooLong;
  }

  encoding::Utf8Decoder decoder_;
  std::string buffer_;
};

}  // namespace kiru::chat
