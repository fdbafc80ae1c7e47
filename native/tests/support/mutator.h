#pragma once
// The edits of the seeded mutation loops: a few random edits of a seed input
// per round, the same on every run for a given seed. Each loop adds pieces
// of its own format (tokens to insert) and, where it has one, an edit that
// knows the format.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>

namespace kiru::testing {

class Mutator {
 public:
  using FormatEdit = std::function<void(std::string&)>;

  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // 0 to n-1 (0 when n is 0).
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // `s` after 1 to max_rounds edits, each one of: flip a bit, replace a byte,
  // truncate, erase a run, insert random bytes, duplicate a slice, insert one
  // of `pieces` (when there are any), `format_edit` (when given).
  std::string mutate(std::string s, std::span<const std::string> pieces = {}, int max_rounds = 4,
                     const FormatEdit& format_edit = {}) {
    const std::size_t kinds = 6 + (pieces.empty() ? 0 : 1) + (format_edit ? 1 : 0);
    const int rounds = 1 + static_cast<int>(below(static_cast<std::size_t>(max_rounds)));
    for (int r = 0; r < rounds; ++r) {
      switch (const std::size_t kind = below(kinds)) {
        case 0:
          if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1 << below(8));
          break;
        case 1:
          if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
          break;
        case 2:
          s.resize(below(s.size() + 1));
          break;
        case 3:
          if (!s.empty()) s.erase(below(s.size()), 1 + below(16));
          break;
        case 4:
          s.insert(below(s.size() + 1), std::string(1 + below(8), static_cast<char>(below(256))));
          break;
        case 5:
          if (!s.empty()) {
            const std::size_t at = below(s.size());
            s.insert(below(s.size() + 1), s.substr(at, 1 + below(24)));
          }
          break;
        default:
          if (kind == 6 && !pieces.empty()) {
            const std::string& piece = pieces[below(pieces.size())];
            s.insert(below(s.size() + 1), piece);
          } else {
            format_edit(s);
          }
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace kiru::testing
