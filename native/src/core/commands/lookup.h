#pragma once
// Finding a command by its name, on every call from a page, without hashing
// and without allocating: one jump on the name's length, then only the names
// of exactly that length are compared, the sent name read as whole 8-, 4-, 2-
// and 1-byte words against constants computed when the program is compiled.
// The match is exact: case-sensitive, nothing trimmed or normalised.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace kiru::commands {

// Names outside these lengths match nothing, without a comparison.
inline constexpr std::size_t kShortestName = 4;
inline constexpr std::size_t kLongestName = 29;
// What a lookup answers for a name that matches no command.
// Sync: runs on the main thread and answers before the dispatcher returns.
// Async: runs as a task on the runtime and answers when it ends.
enum class Mode : std::uint8_t { Sync, Async };

struct CommandInfo {
  std::string_view name;
  Mode mode;
};

inline constexpr std::size_t kNoCommand = static_cast<std::size_t>(-1);

// A command name as a template argument: command<"get_notes", ...>(...).
template <std::size_t N>
struct FixedName {
  char text[N]{};
  consteval FixedName(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

// How a name of length L is read: up to three 8-byte words from the start,
// then at most one 4-, one 2- and one 1-byte word.
struct WordLayout {
  std::size_t words8;
  bool has4, has2, has1;
  std::size_t at4, at2, at1;
};
constexpr WordLayout layout_of(std::size_t length) {
  WordLayout l{};
  l.words8 = length / 8;
  l.has4 = length % 8 >= 4;
  l.has2 = length % 4 >= 2;
  l.has1 = length % 2 == 1;
  l.at4 = l.words8 * 8;
  l.at2 = l.at4 + (l.has4 ? 4 : 0);
  l.at1 = l.at2 + (l.has2 ? 2 : 0);
  return l;
}

// The words of one name; unused words stay 0.
struct NameWords {
  std::uint64_t w8[3] = {0, 0, 0};
  std::uint32_t w4 = 0;
  std::uint16_t w2 = 0;
  std::uint8_t w1 = 0;
};

// At compile time: the value an unaligned load of these bytes gives on this machine.
template <class U>
constexpr U constant_word(const char* bytes) {
  U value = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    const auto byte = static_cast<U>(static_cast<unsigned char>(bytes[i]));
    const std::size_t shift = std::endian::native == std::endian::little ? 8 * i : 8 * (sizeof(U) - 1 - i);
    value = static_cast<U>(value | static_cast<U>(byte << shift));
  }
  return value;
}

constexpr NameWords constant_words(std::string_view name) {
  const WordLayout l = layout_of(name.size());
  NameWords w;
  for (std::size_t i = 0; i < l.words8; ++i) w.w8[i] = constant_word<std::uint64_t>(name.data() + 8 * i);
  if (l.has4) w.w4 = constant_word<std::uint32_t>(name.data() + l.at4);
  if (l.has2) w.w2 = constant_word<std::uint16_t>(name.data() + l.at2);
  if (l.has1) w.w1 = constant_word<std::uint8_t>(name.data() + l.at1);
  return w;
}

template <class U>
inline U load_word(const char* bytes) noexcept {
  U value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

struct Key {
  NameWords words;
  std::uint16_t position = 0;  // in the list the index was built from
};

using Matcher = std::size_t (*)(const char* name, const Key* first, const Key* last) noexcept;

// The comparisons for one length, fixed at compile time.
template <std::size_t L>
std::size_t match_length(const char* name, const Key* first, const Key* last) noexcept {
  constexpr WordLayout l = layout_of(L);
  std::uint64_t a8[3] = {0, 0, 0};
  for (std::size_t i = 0; i < l.words8; ++i) a8[i] = load_word<std::uint64_t>(name + 8 * i);
  std::uint32_t a4 = 0;
  std::uint16_t a2 = 0;
  std::uint8_t a1 = 0;
  if constexpr (l.has4) a4 = load_word<std::uint32_t>(name + l.at4);
  if constexpr (l.has2) a2 = load_word<std::uint16_t>(name + l.at2);
  if constexpr (l.has1) a1 = load_word<std::uint8_t>(name + l.at1);
  for (const Key* k = first; k != last; ++k) {
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < l.words8; ++i) diff |= a8[i] ^ k->words.w8[i];
    if constexpr (l.has4) diff |= a4 ^ k->words.w4;
    if constexpr (l.has2) diff |= static_cast<std::uint16_t>(a2 ^ k->words.w2);
    if constexpr (l.has1) diff |= static_cast<std::uint8_t>(a1 ^ k->words.w1);
    if (diff == 0) return k->position;
  }
  return kNoCommand;
}

inline constexpr std::size_t kLengths = kLongestName - kShortestName + 1;
inline constexpr std::array<Matcher, kLengths> kMatchers = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<Matcher, kLengths>{&match_length<I + kShortestName>...};
}
(std::make_index_sequence<kLengths>{});

}  // namespace detail

// An index over a fixed list of names, built at compile time. A name outside
// 4 to 29 bytes or listed twice does not compile.
template <std::size_t N>
class NameIndex {
 public:
  consteval explicit NameIndex(const std::array<std::string_view, N>& names) {
    static_assert(N < 0xffff, "too many names for one index");
    std::array<std::uint16_t, kLongestName + 2> count{};
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t n = names[i].size();
      if (n < kShortestName || n > kLongestName) throw "a command name is 4 to 29 bytes long";
      for (std::size_t j = 0; j < i; ++j)
        if (names[j] == names[i]) throw "a command name is listed twice";
      ++count[n];
    }
    for (std::size_t n = 1; n < begin_.size(); ++n)
      begin_[n] = static_cast<std::uint16_t>(begin_[n - 1] + count[n - 1]);
    std::array<std::uint16_t, kLongestName + 2> next = begin_;
    for (std::size_t i = 0; i < N; ++i) {
      auto& key = keys_[next[names[i].size()]++];
      key.words = detail::constant_words(names[i]);
      key.position = static_cast<std::uint16_t>(i);
    }
  }

  // The position of `name` in the list, or kNoCommand.
  std::size_t find(std::string_view name) const noexcept {
    const std::size_t n = name.size();
    if (n < kShortestName || n > kLongestName) return kNoCommand;
    const detail::Key* keys = keys_.data();
    return detail::kMatchers[n - kShortestName](name.data(), keys + begin_[n], keys + begin_[n + 1]);
  }

 private:
  // keys_ grouped by name length; the names of length n are [begin_[n], begin_[n + 1]).
  std::array<detail::Key, N> keys_{};
  std::array<std::uint16_t, kLongestName + 2> begin_{};
};

}  // namespace kiru::commands
