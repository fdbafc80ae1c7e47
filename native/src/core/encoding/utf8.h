#pragma once
// UTF-8 checks and conversions counted in Unicode scalar values. One reading
// of a sequence (utf8_sequence) underlies them all and the character helpers
// of core/encoding/text.h: overlong forms, surrogates and values past
// U+10FFFF are invalid, and an invalid sequence is its maximal invalid
// subpart (the WHATWG/Unicode "best practice" form of replacement).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiru::encoding {

// The sequence at the start of some bytes.
struct Utf8Sequence {
  std::size_t length = 0;  // the character's bytes, or the maximal invalid subpart (at least 1)
  bool valid = false;
  bool cut_off = false;         // a valid beginning that the end of the bytes cut short
  char32_t code_point = 0xFFFD;  // U+FFFD when not valid
};

// The sequence `bytes` starts with; `bytes` is not empty.
Utf8Sequence utf8_sequence(std::string_view bytes);

// Where a byte string stops being UTF-8.
struct Utf8Fault {
  std::size_t valid_up_to = 0;             // index of the first bad byte
  std::optional<std::size_t> error_length;  // none: a sequence cut off by the end
};

std::optional<Utf8Fault> utf8_fault(std::string_view bytes);
inline bool utf8_valid(std::string_view bytes) { return !utf8_fault(bytes).has_value(); }

// "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
std::string utf8_fault_text(const Utf8Fault& fault);

// The bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// utf8_lossy over bytes that arrive in pieces: a sequence split between two
// pieces is joined, and the result is the same wherever the cuts fall.
class Utf8Decoder {
 public:
  // Appends the text of `bytes` to `out`, keeping an unfinished trailing
  // sequence for the next piece.
  void decode(std::string_view bytes, std::string& out);
  // The end of input: an unfinished sequence becomes U+FFFD.
  void finish(std::string& out);
  bool has_pending() const { return pending_size_ != 0; }

 private:
  // Decodes from `bytes`, returning how many were consumed; stops early
  // only at an unfinished sequence at the very end.
  std::size_t decode_run(std::string_view bytes, std::string& out);

  char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace kiru::encoding
