#include "core/encoding/text.h"

#include "core/encoding/utf8.h"

namespace kiru::text {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// One character at `at`; a byte that starts no valid sequence is a
// character of its own (U+FFFD).
Decoded decode(std::string_view text, std::size_t at) {
  // Most of every transcript is ASCII: no sequence to look at.
  if (const auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) return {byte, 1, true};
  const auto sequence = encoding::utf8_sequence(text.substr(at));
  if (!sequence.valid) return {U'\uFFFD', 1, false};
  return {sequence.code_point, sequence.length, true};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) ++count;
  return count;
}

std::string_view truncate_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += decode(text, at).length;
  return text.substr(0, at);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto c = decode(text, begin);
    if (!c.valid || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  // The end of the last character that is not white space.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const auto c = decode(text, at);
    at += c.length;
    if (!c.valid || !is_white_space(c.code_point)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string_view last_chars(std::string_view text, std::size_t count) {
  if (text.size() <= count) return text;  // never more characters than bytes
  const std::size_t total = count_chars(text);
  if (total <= count) return text;
  std::size_t at = 0;
  for (std::size_t skipped = 0; skipped < total - count; ++skipped) at += decode(text, at).length;
  return text.substr(at);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode(text, at);
    units += c.code_point > 0xFFFF ? 2 : 1;
    at += c.length;
  }
  return units;
}

}  // namespace kiru::text
