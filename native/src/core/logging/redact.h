#pragma once
// Secrets never reach a log line: every line passes through redact() before
// any output sees it.

#include <string>
#include <string_view>

namespace kiru::log {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Masks bearer tokens, JWTs, secret-looking query pairs (token, code, key...)
// and the whole query of our deep links.
std::string redact(std::string_view line);

}  // namespace kiru::log
