#pragma once
// The redaction rules written as regular expressions, applied in order with
// std::regex: the statement of what redact() must do, for comparing the two
// on short lines. Backtracking recursion makes it unfit for long ones, so it
// lives here and not in the product.

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::log::testing {

inline std::string reference_redact(std::string_view line) {
  struct Rule {
    std::regex pattern;
    const char* replacement;
  };
  static const std::vector<Rule> rules = [] {
    const auto flags = std::regex::ECMAScript | std::regex::icase;
    return std::vector<Rule>{
        {std::regex(R"re((kiru:[^\s?#"']*)\?[^\s"']*)re", flags), "$1?[REDACTED]"},
        {std::regex(R"re((bearer\s+)[A-Za-z0-9\-._~+/]+=*)re", flags), "$1[REDACTED]"},
        {std::regex(R"re(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]+)re", flags), "[REDACTED]"},
        {std::regex(
             R"re(((?:[?&;\s](?:access_token|refresh_token|session_token|id_token|token|auth_code|api_key|apikey|key|secret|password)|[?&]code)=)[^&#\s"']+)re",
             flags),
         "$1[REDACTED]"},
        {std::regex(
             R"re(((?:access_token|refresh_token|session_token|id_token|token|api_key|apikey|secret|password)"?\s*[:=]\s*"?)[^&\s",;}]+)re",
             flags),
         "$1[REDACTED]"},
    };
  }();
  std::string out(line);
  for (const auto& rule : rules) out = std::regex_replace(out, rule.pattern, rule.replacement);
  return out;
}

}  // namespace kiru::log::testing
