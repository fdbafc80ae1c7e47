#pragma once
// Reading server-sent-event streams as the backend sends them: body pieces
// of any size, decoded as UTF-8 across piece boundaries, split into lines at
// line feeds, trimmed, and only "data: " lines kept. "[DONE]" ends a stream.

#include <cstddef>
#include <string>
#include <string_view>

namespace kiru::chat {

inline constexpr std::string_view kDataPrefix = "data: ";
inline constexpr std::string_view kDonePayload = "[DONE]";

// Incremental UTF-8 decoding: a sequence split between two pieces is joined;
// invalid input becomes U+FFFD, one per maximal invalid subpart (the
// WHATWG/Unicode "best practice" form).
class Utf8Decoder {
 public:
  // Appends the text of `bytes` to `out`, keeping an unfinished trailing
  // sequence for the next piece.
  void decode(std::string_view bytes, std::string& out);
  // The end of input: an unfinished sequence becomes U+FFFD.
  void finish(std::string& out);
  bool has_pending() const { return pending_size_ != 0; }

 private:
  // Decodes from `data`, returning how many bytes were consumed; stops
  // early only at an unfinished sequence at the very end.
  std::size_t decode_run(const unsigned char* data, std::size_t size, std::string& out);

  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

// Whether the code point is Unicode White_Space.
bool is_unicode_space(char32_t c);
// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);
// Unicode scalar values of UTF-8 text (a stray byte counts as one).
std::size_t count_chars(std::string_view text);
// The first `count` characters of `text`, never cutting inside one.
std::string_view take_chars(std::string_view text, std::size_t count);

enum class Feed { More, Done };

// The line rules of a streamed reply. feed() decodes a piece, handles every
// line it completes and answers Done when a "[DONE]" payload ended the
// stream (the rest of that piece is not looked at). The buffer keeps only
// the unfinished line; at the end of the body it is simply dropped.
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
      const std::string_view line = trim(std::string_view(buffer_).substr(start, nl - start));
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
    return Feed::More;
  }

  // The unfinished line (for tests and logs).
  const std::string& pending_line() const { return buffer_; }

 private:
  Utf8Decoder decoder_;
  std::string buffer_;
};

}  // namespace kiru::chat
