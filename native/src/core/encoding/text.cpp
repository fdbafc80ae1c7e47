#include "core/encoding/text.h"

namespace kiru::text {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One UTF-8 sequence at `at`; a byte that starts no valid sequence is a
// character of its own (U+FFFD).
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && continuation(byte(1)))
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2, true};
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (byte(1) >= low && byte(1) <= high && continuation(byte(2)))
      return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3, true};
  }
  if (lead >= 0xF0 && lead <= 0xF4 && left >= 4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) >= low && byte(1) <= high && continuation(byte(2)) && continuation(byte(3)))
      return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                    (byte(3) & 0x3F)),
              4, true};
  }
  return {U'\uFFFD', 1, false};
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

std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += decode(text, at).length;
  return std::string(text.substr(0, at));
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

}  // namespace kiru::text
