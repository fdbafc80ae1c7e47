/*
 * Splits the text of a deep link into scheme, host and raw query, then finds and decodes single
 * query values on request. The query stays encoded until its pairs have been split, so an escaped
 * "&" or "=" inside a value cannot break a pair apart. The lookup that takes a URL text runs the
 * parser first and then the lookup on its result. The log form works on the raw text without the
 * parser, so it also serves links that fail to parse.
 */
#include "account/auth/deep_link_query.h"

#include <algorithm>
#include <cstddef>

#include "core/encoding/percent.h"
#include "core/encoding/utf8.h"

namespace kiru::auth {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a host may not hold.
bool forbidden_in_host(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool valid_port(std::string_view port) {
  if (port.empty()) return true;
  if (!std::all_of(port.begin(), port.end(), ascii_digit)) return false;
  const auto significant = port.find_first_not_of('0');
  if (significant == std::string_view::npos) return true;
  if (port.size() - significant > 5) return false;
  return std::stoul(std::string(port.substr(significant))) <= 65535;
}

bool valid_ipv6_literal(std::string_view inside) {
  return !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
    return ascii_hex(c) || c == ':' || c == '.';
  });
}

}  // namespace

Result<DeepLinkUrl> parse_deep_link(std::string_view text) {
  // The casts to unsigned char matter where char is signed: a UTF-8 byte such as 0xC3 would
  // otherwise be negative and be trimmed like a control.
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (char c : text.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);

  // The empty check guards the index. The first character must be a letter, which is why the scan
  // below starts at 1 with its wider set.
  if (cleaned.empty() || !ascii_alpha(cleaned[0])) return error(std::string(kNotAUrl));
  std::size_t colon = 1;
  while (colon < cleaned.size() && (ascii_alpha(cleaned[colon]) || ascii_digit(cleaned[colon]) ||
                                    cleaned[colon] == '+' || cleaned[colon] == '-' || cleaned[colon] == '.'))
    ++colon;
  if (colon >= cleaned.size() || cleaned[colon] != ':') return error(std::string(kNotAUrl));

  DeepLinkUrl url;
  url.scheme = cleaned.substr(0, colon);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });

  std::string_view rest = std::string_view(cleaned).substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    if (auto slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
    // User information is dropped up to the last "@" and before the port is looked for, so the
    // colon in "user:pw@auth" is not taken for a port separator.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host holds colons of its own, so the port is only what follows "]:". "[::1]:80"
    // gives the host "[::1]", brackets kept, and the port "80".
    if (host.starts_with('[')) {
      const auto close = host.find(']');
      if (close == std::string_view::npos || !valid_ipv6_literal(host.substr(1, close - 1)))
        return error(std::string(kNotAUrl));
      std::string_view after = host.substr(close + 1);
      if (!after.empty() && after.front() != ':') return error(std::string(kNotAUrl));
      if (!after.empty()) port = after.substr(1);
      host = host.substr(0, close + 1);
    } else {
      // The split is at the first colon; a second one ends up in the port and fails its digit
      // check.
      if (auto port_colon = host.find(':'); port_colon != std::string_view::npos) {
        port = host.substr(port_colon + 1);
        host = host.substr(0, port_colon);
      }
      if (std::any_of(host.begin(), host.end(), forbidden_in_host)) return error(std::string(kNotAUrl));
    }
    if (!valid_port(port)) return error(std::string(kNotAUrl));
    url.host = std::string(host);
  }
  return url;
}

std::string form_decode(std::string_view text) {
  // Escapes become bytes before the UTF-8 check, since one character may span several of them:
  // "%C3%A9" is a single letter.
  return encoding::utf8_lossy(encoding::percent_decode(text, encoding::PlusSign::Space));
}

std::optional<std::string> deep_link_query_value(const DeepLinkUrl& url, std::span<const std::string_view> names) {
  if (!url.query) return std::nullopt;
  std::string_view query = *url.query;
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Without a further "&", `amp` is npos and substr takes all that is left; the same holds for a
    // segment without "=" below. With "a=1&&token=x%3Dy" and the name "token", the loop passes "a"
    // and the empty segment and answers "x=y".
    const std::string_view segment = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (segment.empty()) continue;
    const auto eq = segment.find('=');
    const std::string key = form_decode(segment.substr(0, eq));
    if (std::find(names.begin(), names.end(), key) == names.end()) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(segment.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> deep_link_query_value(std::string_view url, std::span<const std::string_view> names) {
  auto parsed = parse_deep_link(url);
  if (!parsed) return std::nullopt;
  return deep_link_query_value(*parsed, names);
}

std::string loggable_url(std::string_view url) {
  // The cut comes before any other step, so nothing from the query reaches the output. The loop
  // replaces only ASCII controls; bytes from 0x80 up pass unchanged, which keeps multi-byte
  // characters whole.
  const std::string kept = encoding::utf8_lossy(url.substr(0, url.find_first_of("?#")));
  std::string out;
  out.reserve(kept.size());
  for (char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      out += "\xEF\xBF\xBD";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace kiru::auth
