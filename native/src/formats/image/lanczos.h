#pragma once
// Lanczos-3 resampling of 8-bit pictures with four channels per pixel (any
// order: every channel is treated alike), to a smaller or a larger size.
//
// The kernel is sinc(x)·sinc(x/3) for |x| < 3, widened by 1/s when an axis
// shrinks by s (so it filters as well as interpolates); output pixel i is
// centred on source position (i + 0.5)/s; the weights cover only pixels
// inside the picture and are normalised to 1, once per axis. Rows are
// filtered first, then columns; the result is rounded and clamped once.
//
// Fast enough for a screen watch that resizes every second: fixed-point
// weights (14 fraction bits), a 16-bit intermediate with 6 fraction bits kept
// in a small ring of rows, and loops the compiler vectorises. Every output
// lies within one level of the same definition computed in double precision.

#include <cstdint>
#include <span>
#include <vector>

namespace kiru::image {

inline constexpr int kLanczosRadius = 3;

// `pixels`: width × height × 4 bytes, rows top first, packed. Sizes of 0
// give an empty answer; the input must hold width × height × 4 bytes.
std::vector<std::uint8_t> resize_lanczos3(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height);

// The same into `out`, whose memory is reused when it is large enough (a
// fresh buffer of a screen's size costs page faults every time).
void resize_lanczos3_into(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                          std::uint32_t new_width, std::uint32_t new_height, std::vector<std::uint8_t>& out);

// The kernel itself, for checks of the definition.
double lanczos3(double x);

}  // namespace kiru::image
