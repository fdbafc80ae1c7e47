#include "formats/image/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kiru::image {
namespace {

constexpr int kWeightBits = 14;                 // weights: sum 1 << 14
constexpr int kMiddleBits = 6;                  // the intermediate: 1/64 of a level
constexpr int kFirstShift = kWeightBits - kMiddleBits;
constexpr int kSecondShift = kWeightBits + kMiddleBits;
constexpr std::int32_t kFirstRound = 1 << (kFirstShift - 1);
constexpr std::int32_t kSecondRound = 1 << (kSecondShift - 1);

constexpr std::size_t kStrip = 16;  // rows per strip of the row pass

// acc[x] = round + Σk weights[k] × rows[k × stride + x], for x < n: the one
// loop both passes spend their time in, built for the wider vector units too.
__attribute__((target_clones("avx2", "default"))) void weigh_bytes(const std::uint8_t* rows, std::size_t stride,
                                                                 const std::int16_t* weights, int taps,
                                                                 std::int32_t* acc, std::size_t n, std::int32_t round) {
  for (std::size_t x = 0; x < n; ++x) acc[x] = round;
  for (int k = 0; k < taps; ++k) {
    const std::int16_t weight = weights[k];
    if (weight == 0) continue;
    const std::uint8_t* row = rows + k * stride;
    for (std::size_t x = 0; x < n; ++x) acc[x] += static_cast<std::int32_t>(weight) * static_cast<std::int16_t>(row[x]);
  }
}

// The same over the rows rows[0..taps).
__attribute__((target_clones("avx2", "default"))) void weigh_words(const std::int16_t* const* rows,
                                                                 const std::int16_t* weights, int taps,
                                                                 std::int32_t* acc, std::size_t n, std::int32_t round) {
  for (std::size_t x = 0; x < n; ++x) acc[x] = round;
  for (int k = 0; k < taps; ++k) {
    const std::int16_t weight = weights[k];
    if (weight == 0) continue;
    const std::int16_t* __restrict row = rows[k];
    for (std::size_t x = 0; x < n; ++x) acc[x] += static_cast<std::int32_t>(weight) * row[x];
  }
}

// Per output position along one axis: the first source index and a fixed
// number of weights (zero past the picture's edge or the kernel's end).
struct Axis {
  int taps = 0;
  std::vector<int> first;
  std::vector<std::int16_t> weights;  // taps per output position
};

Axis make_axis(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(out) / in;
  const double widen = scale < 1.0 ? scale : 1.0;  // kernel argument factor
  const double support = kLanczosRadius / widen;

  Axis axis;
  // Pixels j with |j + 0.5 - centre| < support: at most ceil(2 × support).
  axis.taps = std::min(static_cast<int>(std::ceil(support * 2)) + 1, static_cast<int>(in));
  axis.first.resize(out);
  axis.weights.assign(static_cast<std::size_t>(out) * axis.taps, 0);
  std::vector<double> exact(axis.taps);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) / scale;
    const int lo = std::max(static_cast<int>(std::floor(centre - support - 0.5)) + 1, 0);
    const int hi = std::min(static_cast<int>(std::ceil(centre + support - 0.5)) - 1, static_cast<int>(in) - 1);
    double sum = 0;
    int count = 0;
    for (int j = lo; j <= hi && count < axis.taps; ++j) {
      exact[count] = lanczos3((j + 0.5 - centre) * widen);
      sum += exact[count++];
    }
    // A window of `taps` pixels that holds lo..hi and never reads past the
    // picture; its slots outside lo..hi weigh 0.
    const int start = std::min(lo, static_cast<int>(in) - axis.taps);
    const int offset = lo - start;
    axis.first[i] = start;
    std::int16_t* w = &axis.weights[static_cast<std::size_t>(i) * axis.taps];
    int fixed_sum = 0, largest = offset;
    for (int k = 0; k < count; ++k) {
      const auto value = static_cast<std::int16_t>(std::lround(exact[k] / sum * (1 << kWeightBits)));
      w[offset + k] = value;
      fixed_sum += value;
      if (value > w[largest]) largest = offset + k;
    }
    // Exactly 1 after rounding: a flat picture stays flat.
    w[largest] = static_cast<std::int16_t>(w[largest] + ((1 << kWeightBits) - fixed_sum));
  }
  return axis;
}

}  // namespace

double lanczos3(double x) {
  x = std::fabs(x);
  if (x >= kLanczosRadius) return 0.0;
  if (x < 1e-12) return 1.0;
  const double a = std::numbers::pi * x;
  const double b = a / kLanczosRadius;
  return (std::sin(a) / a) * (std::sin(b) / b);
}

std::vector<std::uint8_t> resize_lanczos3(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height) {
  std::vector<std::uint8_t> out;
  resize_lanczos3_into(pixels, width, height, new_width, new_height, out);
  return out;
}

void resize_lanczos3_into(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                          std::uint32_t new_width, std::uint32_t new_height, std::vector<std::uint8_t>& out) {
  out.clear();
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return;
  const Axis across = make_axis(width, new_width);
  const Axis down = make_axis(height, new_height);

  // Rows first, into 16-bit values with 6 fraction bits; then columns, each
  // output row from `taps` rows of that intermediate. The intermediate is
  // made a strip at a time as the column pass reaches it and kept in a ring
  // of rows, so the resampler holds little beyond its output.
  //
  // Both passes weigh whole runs of values against each other, which
  // vectorises: the row pass works on strips of kStrip rows turned on their
  // side, so that one source column of a strip is kStrip pixels in a row.
  const std::size_t out_row = static_cast<std::size_t>(new_width) * 4;
  const std::size_t ring_rows = static_cast<std::size_t>(down.taps) + kStrip;
  std::vector<std::int16_t> ring(out_row * ring_rows);
  std::vector<std::uint32_t> strip(static_cast<std::size_t>(width) * kStrip);
  std::vector<std::int32_t> acc(std::max<std::size_t>(out_row, kStrip * 4));
  std::vector<const std::int16_t*> taps(down.taps);
  const auto* source = reinterpret_cast<const std::uint32_t*>(pixels.data());
  const auto ring_row = [&](std::size_t y) { return ring.data() + (y % ring_rows) * out_row; };

  std::size_t made = 0;  // intermediate rows made so far
  const auto make_strip = [&] {
    const std::size_t y0 = made, rows = std::min<std::size_t>(kStrip, height - y0);
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t r = 0; r < kStrip; ++r)  // past the last row: repeats it, never used
        strip[x * kStrip + r] = source[(y0 + std::min(r, rows - 1)) * width + x];
    const auto* columns = reinterpret_cast<const std::uint8_t*>(strip.data());
    for (std::uint32_t i = 0; i < new_width; ++i) {
      weigh_bytes(columns + static_cast<std::size_t>(across.first[i]) * kStrip * 4, kStrip * 4,
                  &across.weights[static_cast<std::size_t>(i) * across.taps], across.taps, acc.data(), kStrip * 4,
                  kFirstRound);
      for (std::size_t r = 0; r < rows; ++r) {
        std::int16_t* dst = ring_row(y0 + r) + static_cast<std::size_t>(i) * 4;
        for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::int16_t>(acc[r * 4 + c] >> kFirstShift);
      }
    }
    made += rows;
  };

  out.resize(out_row * new_height);
  for (std::uint32_t y = 0; y < new_height; ++y) {
    // The window of source rows moves down with y, never up: rows before it
    // may be overwritten.
    const std::size_t first = static_cast<std::size_t>(down.first[y]);
    while (made < first + down.taps) make_strip();
    for (int k = 0; k < down.taps; ++k) taps[k] = ring_row(first + k);
    weigh_words(taps.data(), &down.weights[static_cast<std::size_t>(y) * down.taps], down.taps, acc.data(), out_row,
                kSecondRound);
    std::uint8_t* dst = out.data() + y * out_row;
    for (std::size_t x = 0; x < out_row; ++x) dst[x] = static_cast<std::uint8_t>(std::clamp(acc[x] >> kSecondShift, 0, 255));
  }
}

}  // namespace kiru::image
