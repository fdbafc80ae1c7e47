#pragma once
// Percent-decoding ("%" and two hex digits become that byte) for URL paths
// and form data. A "%" without two hex digits after it stays as it is; the
// result is raw bytes, to be read as UTF-8 by the caller.

#include <string>
#include <string_view>

namespace kiru::encoding {

enum class PlusSign { Kept, Space };  // form data reads "+" as a space

std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::Kept);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// as "%" and two upper-case hex digits: the text can then sit in a URL's
// query or a quoted script string without ending or redirecting either.
std::string percent_encode(std::string_view text);

}  // namespace kiru::encoding
