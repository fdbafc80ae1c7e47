#pragma once
// Texts measured, cut and trimmed in Unicode characters (code points of
// UTF-8), never in bytes. A stray byte that starts no valid sequence counts
// as one character and is never split from its text.

#include <cstddef>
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

}  // namespace kiru::text
