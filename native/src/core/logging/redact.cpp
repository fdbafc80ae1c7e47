#include "core/logging/redact.h"

#include <regex>

namespace kiru::log {
namespace {

struct Rule {
  std::regex pattern;
  const char* replacement;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = [] {
    const auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;
    return std::vector<Rule>{
        // The whole query of a deep link: it carries sign-in tokens and one-time codes.
        {std::regex(R"re((kiru:[^\s?#"']*)\?[^\s"']*)re", flags), "$1?[REDACTED]"},
        {std::regex(R"re((bearer\s+)[A-Za-z0-9\-._~+/]+=*)re", flags), "$1[REDACTED]"},
        {std::regex(R"re(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]+)re", flags), "[REDACTED]"},
        // Query pairs: ...?token=...&code=...
        {std::regex(
             R"re(([?&;\s](?:access_token|refresh_token|session_token|id_token|token|auth_code|code|api_key|apikey|key|secret|password)=)[^&#\s"']+)re",
             flags),
         "$1[REDACTED]"},
        // Named values in text or JSON: token: x, "password":"x"
        {std::regex(
             R"re(((?:access_token|refresh_token|session_token|id_token|token|api_key|apikey|secret|password)"?\s*[:=]\s*"?)[^&\s",;}]+)re",
             flags),
         "$1[REDACTED]"},
    };
  }();
  return list;
}

}  // namespace

std::string redact(std::string_view line) {
  std::string out(line);
  for (const auto& rule : rules()) out = std::regex_replace(out, rule.pattern, rule.replacement);
  return out;
}

}  // namespace kiru::log
