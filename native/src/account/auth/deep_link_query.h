#pragma once
// Reading the URLs that arrive as deep links: the few parts the sign-in
// callback needs (scheme, host, query), the form-decoded query pairs, and the
// form of a URL that may be logged (never its query: it carries the token or
// the one-time code).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiru::auth {

// Any text that is not a URL.
inline constexpr std::string_view kNotAUrl = "not a URL";

struct DeepLinkUrl {
  std::string scheme;                // lower case
  std::optional<std::string> host;   // present only after "//"; kept as written
  std::optional<std::string> query;  // after the first "?", before any "#"; raw
};

// Parses the way browsers do for a scheme of their own: surrounding
// controls and blanks dropped, tabs and line breaks removed, the scheme
// lower-cased. Fails on a missing or malformed scheme, a host holding a
// forbidden character, or a port that is not a number up to 65535.
Result<DeepLinkUrl> parse_deep_link(std::string_view text);

// Form-data decoding: "+" is a space, "%" and two hex digits are that byte,
// the result read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string form_decode(std::string_view text);

// The decoded value of the first query pair, in URL order, whose decoded key
// is one of `names` (an empty value included). Segments are split at "&",
// empty ones skipped, a segment without "=" is a key with the empty value.
std::optional<std::string> deep_link_query_value(const DeepLinkUrl& url, std::span<const std::string_view> names);
// The same for a URL text; a text that does not parse has no pairs.
std::optional<std::string> deep_link_query_value(std::string_view url, std::span<const std::string_view> names);

// The URL as it may be written to a log: cut before its first "?" or "#",
// control characters replaced so that a line stays one line.
std::string loggable_url(std::string_view url);

}  // namespace kiru::auth
