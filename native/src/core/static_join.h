#pragma once
// Constant texts joined at compile time, so a statement can be spelled from
// the constants it shares with others (a column list, say) and still be a
// constant: static_join<kA, kB, kC> is a std::string_view over static storage.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace kiru {
namespace detail {

template <const std::string_view&... Parts>
inline constexpr auto static_join_storage = [] {
  std::array<char, (Parts.size() + ... + 0)> out{};
  auto at = out.begin();
  ((at = std::copy(Parts.begin(), Parts.end(), at)), ...);
  return out;
}();

}  // namespace detail

template <const std::string_view&... Parts>
inline constexpr std::string_view static_join{detail::static_join_storage<Parts...>.data(),
                                              detail::static_join_storage<Parts...>.size()};

}  // namespace kiru
