#pragma once
// Texts measured, cut and trimmed in Unicode characters (code points of
// UTF-8), never in bytes. A stray byte that starts no valid sequence counts
// as one character and is never split from its text.

#include <cstddef>
#include <string>
#include <string_view>

namespace kiru::text {

std::size_t count_chars(std::string_view text);
// The first `count` characters (a view into `text`), without ellipsis; 0
// gives the empty text.
std::string_view truncate_chars(std::string_view text, std::size_t count);
// Empty, or Unicode white space only.
bool is_blank(std::string_view text);
// Without the Unicode white space at both ends.
std::string_view trim(std::string_view text);
// The last `count` characters (a view into `text`); the whole text when it
// is shorter.
std::string_view last_chars(std::string_view text, std::size_t count);
// The length in UTF-16 code units, as the AI services count their limits:
// a character above U+FFFF counts two, a stray byte one (its U+FFFD).
std::size_t utf16_length(std::string_view text);

// Full Unicode lower-casing in the root locale, whatever the process's
// locale says (no Turkish dotless i).
std::string lower_case(std::string_view text);
// The form two texts are compared in when one may repeat the other: lower
// case, every character that is neither alphabetic nor numeric (Unicode's
// Alphabetic property, categories Nd, Nl and No) a separator, the words
// joined by single spaces.
std::string normalize_match_text(std::string_view text);

}  // namespace kiru::text
