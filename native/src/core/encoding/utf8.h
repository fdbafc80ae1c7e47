#pragma once
// UTF-8 checks and conversions counted in Unicode scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiru::encoding {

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

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The first `count` characters of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace kiru::encoding
