/*
 * Parses version texts and ranks the results. Parsing peels the text from the right, build
 * metadata first and then the pre-release, so that only the three core numbers remain to be split.
 * Ranking depends on parse having refused every numeric identifier that number cannot read.
 */
#include "app/updates/version_order.h"

#include <algorithm>
#include <tuple>

namespace kiru::updates {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently: after
    // 1844674407370955161 a 5 still fits, a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = s.find(sep);
    // Without a separator this takes the whole rest, so an empty text gives one empty part, which
    // the callers refuse.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s = s.substr(at + 1);
  }
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  // Metadata goes first because it may hold dashes: 1.0.0+a-b has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Tells "1.0.0-" from "1.0.0": the first is refused for its empty identifier.
  bool has_pre = false;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    has_pre = true;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number(core[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  if (has_pre) {
    for (auto id : split(pre, '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      // Also refuses values beyond 64 bits; compare dereferences number() unchecked.
      if (all_digits(id) && !number(id)) return std::nullopt;  // leading zero
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above any pre-release of the same numbers.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // As text, 10 would rank below 9.
      if (auto c = *number(x) <=> *number(y); c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace kiru::updates
