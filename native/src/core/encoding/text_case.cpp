// The text helpers that need Unicode's case mappings and character
// classes (ICU); apart from text.cpp so that code built without ICU can
// still use the counting helpers.
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "core/encoding/text.h"
#include "core/encoding/utf8.h"

namespace kiru::text {

std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian rules, whatever LC_CTYPE says.
  UCaseMap* map = ucasemap_open("", 0, &status);
  std::string out;
  if (U_SUCCESS(status)) {
    out.resize(text.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      status = U_ZERO_ERROR;
      const int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                  static_cast<int32_t>(text.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_SUCCESS(status)) out.resize(static_cast<std::size_t>(length));
      break;
    }
    ucasemap_close(map);
  }
  if (U_SUCCESS(status)) return out;
  // Unreachable with a working ICU; ASCII letters at least.
  out.assign(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string normalize_match_text(std::string_view text) {
  const std::string lowered = lower_case(text);
  std::string out;
  out.reserve(lowered.size());
  bool in_word = false;
  for (std::size_t at = 0; at < lowered.size();) {
    const auto c = encoding::utf8_sequence(std::string_view(lowered).substr(at));
    const std::string_view bytes = std::string_view(lowered).substr(at, c.length);
    at += c.length;
    bool keep = false;
    if (c.valid) {
      const auto cp = static_cast<UChar32>(c.code_point);
      const auto type = u_charType(cp);
      keep = u_isUAlphabetic(cp) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
             type == U_OTHER_NUMBER;
    }
    if (!keep) {
      in_word = false;
      continue;
    }
    if (!in_word && !out.empty()) out.push_back(' ');
    in_word = true;
    out.append(bytes);
  }
  return out;
}

}  // namespace kiru::text
