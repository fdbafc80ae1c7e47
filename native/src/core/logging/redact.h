#pragma once
// Secrets never reach a log line: every line passes through redact_line()
// before any output sees it.

#include <cstddef>
#include <string>
#include <string_view>

namespace kiru::log {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Longer messages are cut to this many bytes before they are redacted.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;

// Masks bearer tokens, JWTs, secret-looking query pairs (token, code, key...),
// named secret values and the whole query of our deep links. Time in
// proportion to the length of the text, whatever it holds.
std::string redact(std::string_view line);

// redact() of at most `max_bytes` of the line: a longer one is cut first (never
// inside a UTF-8 sequence or a token-like word) and ends with
// " [line cut: N more bytes]".
std::string redact_line(std::string_view line, std::size_t max_bytes = kMaxLineBytes);

}  // namespace kiru::log
