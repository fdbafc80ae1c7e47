#pragma once
// The backend error text of a refused request, in one of three forms:
//   "{code}: {message} ({status})"   the backend named a code and a message
//   "{code} ({status})"              a code without a message
//   "Chat API error: {status} — {the raw body's first 500 characters}"
// where the status reads "401 Unauthorized" (or "599 <unknown status code>").

#include <cstddef>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace kiru::backend {

inline constexpr std::size_t kRawBodyCharacters = 500;

// The standard reason phrase, or empty when the number has none.
std::string_view reason_phrase(int status);
// "401 Unauthorized"; "599 <unknown status code>".
std::string status_text(int status);

// From the response's head and its whole body (raw bytes; invalid UTF-8 is
// replaced). Never fails.
std::string parse_error_body(const ResponseHead& head, std::string_view body);
inline std::string parse_error_body(const Response& response) { return parse_error_body(response, response.body); }

}  // namespace kiru::backend
