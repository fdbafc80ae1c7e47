#pragma once
// The few facts about a PNG that tests look at, read from its first bytes.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace kiru::testing {

inline bool is_png(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() > 24 && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

// Width and height from the IHDR chunk; zero for bytes that are not a PNG.
inline PngSize png_size(const std::vector<std::uint8_t>& png) {
  if (!is_png(png)) return {};
  if (std::string_view(reinterpret_cast<const char*>(png.data()) + 12, 4) != "IHDR") return {};
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           std::uint32_t{png[at + 3]};
  };
  return {be32(16), be32(20)};
}

}  // namespace kiru::testing
