#include "core/logging/redact.h"

#include <array>

// A hand-written scanner: each rule is one forward pass over the text, in a
// fixed order, each pass working on the previous one's output. Every pass
// tries start positions left to right and takes the first match, like a
// regex search would, but never backtracks and never recurses, so a line of
// any length costs time in proportion to its length and a bounded stack.
//
// The rules, in order (names and keywords match in any case):
//  1. a deep link "kiru:" + a run without white space, ? # " ' + "?" + a run
//     without white space, " ': everything after the "?" is masked;
//  2. "bearer" + white space + a run of A-Z a-z 0-9 - . _ ~ + / + any "=":
//     the run is masked;
//  3. a compact JWT, "eyJ" + 4 or more of A-Z a-z 0-9 _ - + "." + 4 or more
//     + "." + 1 or more: masked whole;
//  4. a query pair: one of ? & ; or white space, a secret-looking name, "=",
//     and a value up to & # white space " ': the value is masked; "code"
//     only after ? or &;
//  5. a named value in text or JSON: a secret-looking name, an optional
//     quote, white space, ":" or "=", white space, an optional quote, and a
//     value up to & white space " , ; }: the value is masked.

namespace kiru::log {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `word` (lower case) at `at`, in any case.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

template <typename Pred>
std::size_t skip(std::string_view text, std::size_t at, Pred in_run) {
  while (at < text.size() && in_run(text[at])) ++at;
  return at;
}

// The length of the first of `names` at `at`, or 0. No name is a prefix of
// another, so at most one can match.
template <std::size_t N>
std::size_t name_at(std::string_view text, std::size_t at, const std::array<std::string_view, N>& names) {
  for (auto name : names)
    if (starts_with_nocase(text, at, name)) return name.size();
  return 0;
}

// One match of a rule: [start, end) of the input is replaced by the input's
// [start, keep) followed by the replacement.
struct Match {
  std::size_t start, keep, end;
  std::string_view replacement = kRedacted;
};

// A rule tries one start position: a match, or where the next try may begin
// (at least one past `at`; later when the rule knows the positions between
// cannot match either).
struct Try {
  bool matched;
  Match match;
  std::size_t next;
};

// Applies one rule over the whole text: the first match at or after the
// last one's end, as often as it matches.
template <typename Rule>
std::string apply(std::string_view text, char first_char, Rule rule) {
  std::string out;
  std::size_t copied = 0, at = 0;
  const char first_upper = first_char >= 'a' && first_char <= 'z' ? static_cast<char>(first_char - 'a' + 'A') : first_char;
  while (at < text.size()) {
    if (first_char != '\0' && text[at] != first_char && text[at] != first_upper) {
      ++at;
      continue;
    }
    const Try t = rule(text, at);
    if (!t.matched) {
      at = t.next;
      continue;
    }
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text.substr(copied, t.match.keep - copied));
    out.append(t.match.replacement);
    copied = at = t.match.end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

Try no_match(std::size_t next) { return Try{false, {}, next}; }
Try matched(std::size_t start, std::size_t keep, std::size_t end, std::string_view replacement = kRedacted) {
  return Try{true, Match{start, keep, end, replacement}, end};
}

// 1. The whole query of a deep link: it carries sign-in tokens and one-time codes.
Try deep_link_query(std::string_view s, std::size_t at) {
  if (!starts_with_nocase(s, at, "kiru:")) return no_match(at + 1);
  const std::size_t mark = skip(s, at + 5, [](char c) { return !is_space(c) && c != '?' && c != '#' && c != '"' && c != '\''; });
  // Every later "kiru:" inside the run ends at the same place.
  if (mark == s.size() || s[mark] != '?') return no_match(mark);
  const std::size_t end = skip(s, mark + 1, [](char c) { return !is_space(c) && c != '"' && c != '\''; });
  return matched(at, mark, end, "?[REDACTED]");
}

// 2. Authorization header values.
bool is_bearer_char(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}
Try bearer(std::string_view s, std::size_t at) {
  if (!starts_with_nocase(s, at, "bearer")) return no_match(at + 1);
  const std::size_t value = skip(s, at + 6, is_space);
  if (value == at + 6) return no_match(at + 1);
  std::size_t end = skip(s, value, is_bearer_char);
  if (end == value) return no_match(at + 1);
  end = skip(s, end, [](char c) { return c == '='; });
  return matched(at, value, end);
}

// 3. Compact JSON Web Tokens.
bool is_base64url(char c) { return is_alnum(c) || c == '_' || c == '-'; }
Try jwt(std::string_view s, std::size_t at) {
  if (!starts_with_nocase(s, at, "eyj")) return no_match(at + 1);
  const std::size_t first = skip(s, at + 3, is_base64url);
  // A later "eyJ" inside the first segment sees the same segments after it.
  if (first - (at + 3) < 4 || first == s.size() || s[first] != '.') return no_match(first);
  const std::size_t second = skip(s, first + 1, is_base64url);
  if (second - (first + 1) < 4 || second == s.size() || s[second] != '.') return no_match(first);
  const std::size_t third = skip(s, second + 1, is_base64url);
  if (third == second + 1) return no_match(first);
  return matched(at, at, third);
}

// 4. Query pairs: ...?token=...&code=...
constexpr std::string_view kCode = "code";
constexpr std::array<std::string_view, 12> kQueryNames = {
    "access_token", "refresh_token", "session_token", "id_token", "token",  "auth_code",
    kCode,          "api_key",       "apikey",        "key",      "secret", "password"};
Try query_pair(std::string_view s, std::size_t at) {
  const char c = s[at];
  if (c != '?' && c != '&' && c != ';' && !is_space(c)) return no_match(at + 1);
  const std::size_t name = name_at(s, at + 1, kQueryNames);
  const std::size_t equals = at + 1 + name;
  if (name == 0 || equals == s.size() || s[equals] != '=') return no_match(at + 1);
  // A bare "code=" is also how our own log lines name an error code
  // ("status=429 code=RATE_LIMIT_EXCEEDED"): a code is a secret only as a
  // link's query pair.
  const bool is_code = name == kCode.size() && starts_with_nocase(s, at + 1, kCode);
  if (is_code && c != '?' && c != '&') return no_match(at + 1);
  const std::size_t end =
      skip(s, equals + 1, [](char v) { return v != '&' && v != '#' && !is_space(v) && v != '"' && v != '\''; });
  if (end == equals + 1) return no_match(at + 1);
  return matched(at, equals + 1, end);
}

// 5. Named values in text or JSON: token: x, "password":"x"
constexpr std::array<std::string_view, 9> kValueNames = {"access_token", "refresh_token", "session_token",
                                                         "id_token",     "token",         "api_key",
                                                         "apikey",       "secret",        "password"};
Try named_value(std::string_view s, std::size_t at) {
  const std::size_t name = name_at(s, at, kValueNames);
  if (name == 0) return no_match(at + 1);
  std::size_t i = at + name;
  if (i < s.size() && s[i] == '"') ++i;
  i = skip(s, i, is_space);
  if (i == s.size() || (s[i] != ':' && s[i] != '=')) return no_match(at + 1);
  i = skip(s, i + 1, is_space);
  if (i < s.size() && s[i] == '"') ++i;
  const std::size_t end =
      skip(s, i, [](char v) { return v != '&' && !is_space(v) && v != '"' && v != ',' && v != ';' && v != '}'; });
  if (end == i) return no_match(at + 1);
  return matched(at, i, end);
}

// Characters of a token-like word; a line is not cut inside one, so no
// secret is kept half-written where its rule would no longer see it.
bool is_word_char(char c) { return is_base64url(c) || c == '.'; }

}  // namespace

std::string redact(std::string_view line) {
  std::string out = apply(line, 'k', deep_link_query);
  out = apply(out, 'b', bearer);
  out = apply(out, 'e', jwt);
  out = apply(out, '\0', query_pair);
  out = apply(out, '\0', named_value);
  return out;
}

std::string redact_line(std::string_view line, std::size_t max_bytes) {
  if (line.size() <= max_bytes) return redact(line);
  std::size_t cut = max_bytes;
  // Not inside a UTF-8 sequence, nor inside a word.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  if (is_word_char(line[cut]))
    while (cut > 0 && is_word_char(line[cut - 1])) --cut;
  std::string out = redact(line.substr(0, cut));
  out += " [line cut: " + std::to_string(line.size() - cut) + " more bytes]";
  return out;
}

}  // namespace kiru::log
