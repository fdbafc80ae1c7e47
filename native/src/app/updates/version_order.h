#pragma once
// Semantic Versioning 2.0.0 texts and their precedence: MAJOR.MINOR.PATCH,
// then an optional pre-release ("-" and dot-separated identifiers, which
// rank below the release) and build metadata ("+...", which never counts).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::updates {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // empty: a release

  // Strict: no leading zeros in numbers, no empty identifiers, ASCII
  // letters, digits and "-" only in identifiers. nullopt otherwise.
  static std::optional<Version> parse(std::string_view text);
};

// Precedence only: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0;
// numeric identifiers rank below alphanumeric ones and compare as numbers.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace kiru::updates
