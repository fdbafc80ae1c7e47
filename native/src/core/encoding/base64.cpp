/*
 * Turns bytes into Base64 text and back through one alphabet table and a reverse table derived
 * from it at compile time, so both directions agree on the symbols. Encoding accepts any bytes,
 * while decoding stops at the first fault and returns an error in place of partial bytes. The data
 * URL builder wraps the encoder's output.
 */
#include "core/encoding/base64.h"

#include <array>

#include <fmt/format.h>

namespace kiru::encoding {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_reverse() {
  std::array<int, 256> table{};
  // -1 marks bytes outside the alphabet; zero cannot, as it is the value of 'A'.
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Sized once and written by index: audio chunks are encoded many times a second.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
    *o++ = kAlphabet[n & 63];
  }
  // One or two bytes remain. A lone 0x4D gives n = 0x4D0000, symbols 19 and 16, so "TQ==".
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Empty text passes, skips the loop and decodes to no bytes.
  if (text.size() % 4 != 0) return error("Invalid input length.");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      // Padding is accepted only in the final group, as its last symbol or its last two, so "QQ=A"
      // fails at offset 2. The zero bits shifted in keep the real bits at their usual place in n.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        n <<= 6;
        continue;
      }
      if (padding || kReverse[c] < 0) return error(fmt::format("Invalid byte {}, offset {}.", c, i + j));
      n = (n << 6) | static_cast<std::uint32_t>(kReverse[c]);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    // Bits left over beyond the padding must be zero (canonical form).
    if ((padding == 1 && (n & 0xFF)) || (padding == 2 && (n & 0xFFFF)))
      return error(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[i + 3 - padding]),
                               i + 3 - padding));
  }
  return out;
}

std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  std::string url = "data:";
  url.append(mime).append(";base64,").append(base64_encode(bytes));
  return url;
}

}  // namespace kiru::encoding
