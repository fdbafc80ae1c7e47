#pragma once
// Decoding PNG (libpng) and JPEG (libjpeg-turbo's libjpeg API) files in
// memory into 8-bit RGBA, within limits a hostile file cannot pass: pixels
// per side and the decoder's memory are bounded before any pixel is read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace kiru::image {

struct DecodeLimits {
  std::uint32_t max_side = 4096;
  std::size_t max_memory = 80u * 1024 * 1024;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4, rows top first
};

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> file, const DecodeLimits& limits = {});
Result<RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> file, const DecodeLimits& limits = {});

}  // namespace kiru::image
