#pragma once
// Baseline JPEG files written in memory with libjpeg-turbo's libjpeg API
// (not TurboJPEG, whose compressor takes options from the environment and a
// faster, less exact DCT). Every file is the same for the same pixels:
// quality-scaled standard tables, standard Huffman tables, no chroma
// subsampling, the accurate integer DCT, a JFIF header and no other marker.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace kiru::image {

inline constexpr int kScreenJpegQuality = 92;

// `bgrx`: width × height pixels of 8-bit B, G, R and an unused byte, rows top
// first, packed. An error names libjpeg's message.
Result<std::vector<std::uint8_t>> encode_jpeg_bgrx(std::span<const std::uint8_t> bgrx, std::uint32_t width,
                                                   std::uint32_t height, int quality = kScreenJpegQuality);

}  // namespace kiru::image
