// The Lanczos-3 resampler against a plain double-precision version of the
// same definition, written here: every output within one level catches a
// wrong kernel, centre, widening or normalisation. Then the picture-level
// facts: flat stays flat, a one-pixel checkerboard halved turns mid-grey.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "formats/image/lanczos.h"

namespace kiru::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

double sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }
double kernel(double x) { return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0; }

// Per output position: (source index, normalised weight) over in-image pixels.
std::vector<std::vector<std::pair<int, double>>> reference_weights(int in, int out) {
  const double s = static_cast<double>(out) / in;
  const double widen = std::min(s, 1.0);
  std::vector<std::vector<std::pair<int, double>>> all(out);
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) / s;
    double sum = 0;
    for (int j = 0; j < in; ++j) {
      const double w = kernel((j + 0.5 - centre) * widen);
      if (w != 0) {
        all[i].push_back({j, w});
        sum += w;
      }
    }
    for (auto& p : all[i]) p.second /= sum;
  }
  return all;
}

Bytes reference_resize(const Bytes& src, int w, int h, int nw, int nh) {
  const auto across = reference_weights(w, nw), down = reference_weights(h, nh);
  std::vector<double> middle(static_cast<std::size_t>(nw) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < nw; ++i)
      for (int c = 0; c < 4; ++c) {
        double a = 0;
        for (auto [j, weight] : across[i]) a += weight * src[(static_cast<std::size_t>(y) * w + j) * 4 + c];
        middle[(static_cast<std::size_t>(y) * nw + i) * 4 + c] = a;
      }
  Bytes out(static_cast<std::size_t>(nw) * nh * 4);
  for (int y = 0; y < nh; ++y)
    for (int i = 0; i < nw; ++i)
      for (int c = 0; c < 4; ++c) {
        double a = 0;
        for (auto [j, weight] : down[y]) a += weight * middle[(static_cast<std::size_t>(j) * nw + i) * 4 + c];
        out[(static_cast<std::size_t>(y) * nw + i) * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(a), 0L, 255L));
      }
  return out;
}

// Text-like strokes over gradients and noise, every channel different: the
// hardest case for ringing and for channels mixed up.
Bytes busy_picture(int w, int h) {
  Bytes b(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool stroke = (x / 3) % 4 == 0 && (y / 5) % 2 == 0;
      p[0] = stroke ? 0 : static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = stroke ? 255 : static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = static_cast<std::uint8_t>(random() & 0xFF);
      p[3] = (x + y) % 2 ? 255 : 0;
    }
  return b;
}

TEST(Lanczos3, EveryOutputIsWithinOneLevelOfTheDefinition) {
  struct Case {
    int w, h, nw, nh;
  };
  const std::vector<Case> cases = {
      {720, 450, 432, 270},  // the screen fit's 0.6
      {300, 197, 166, 108},  // uneven factors per axis
      {100, 2000, 5, 108},   // one axis almost gone
      {40, 30, 97, 61},      // enlarged: the kernel unwidened
      {64, 48, 64, 24},      // one axis kept
      {7, 3, 2, 1},          // fewer pixels than the kernel's width
      {1, 1, 5, 3},
      {3, 2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
    const Bytes src = busy_picture(c.w, c.h);
    const Bytes ours = resize_lanczos3(src, c.w, c.h, c.nw, c.nh);
    const Bytes exact = reference_resize(src, c.w, c.h, c.nw, c.nh);
    ASSERT_EQ(ours.size(), exact.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - exact[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(Lanczos3, FlatStaysFlatAndACheckerboardHalvedTurnsMidGrey) {
  const Bytes flat(51 * 37 * 4, 173);
  for (auto [nw, nh] : {std::pair{20, 11}, std::pair{51, 37}, std::pair{130, 90}}) {
    const Bytes out = resize_lanczos3(flat, 51, 37, nw, nh);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(nw) * nh * 4);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 173; })) << nw << "x" << nh;
  }

  const int n = 64;
  Bytes board(n * n * 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) std::fill_n(&board[(y * n + x) * 4], 4, (x + y) % 2 ? 255 : 0);
  const Bytes half = resize_lanczos3(board, n, n, n / 2, n / 2);
  // Away from the edges, where the window is cut, every output weighs black
  // and white alike.
  for (int y = 3; y < n / 2 - 3; ++y)
    for (int x = 3; x < n / 2 - 3; ++x)
      for (int c = 0; c < 4; ++c) {
        const int v = half[(y * (n / 2) + x) * 4 + c];
        ASSERT_TRUE(v == 127 || v == 128) << x << "," << y << ": " << v;
      }
}

TEST(Lanczos3, TheKernel) {
  EXPECT_DOUBLE_EQ(lanczos3(0), 1.0);
  for (double x : {1.0, 2.0, -1.0, 3.0, 3.5, -7.0}) EXPECT_NEAR(lanczos3(x), 0.0, 1e-12) << x;
  EXPECT_NEAR(lanczos3(0.5), kernel(0.5), 1e-12);
  EXPECT_NEAR(lanczos3(-1.5), kernel(1.5), 1e-12);
  EXPECT_LT(lanczos3(1.5), 0);  // the negative lobe
  EXPECT_TRUE(resize_lanczos3(Bytes(16, 1), 2, 2, 0, 3).empty());
}

}  // namespace
}  // namespace kiru::image
