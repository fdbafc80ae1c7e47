#pragma once
// PNG files written in memory (libpng).

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace kiru::image {

// `rgba`: width × height pixels of 8-bit R, G, B, A, rows top first, no padding.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height);

}  // namespace kiru::image
