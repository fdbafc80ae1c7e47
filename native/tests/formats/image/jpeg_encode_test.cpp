// The JPEG files of the screen path, walked marker by marker: the JFIF
// header, two quantisation tables scaled for quality 92, a baseline frame
// of three components sampled 1 x 1, the four standard Huffman tables, one
// scan and nothing else; the same bytes whatever the TurboJPEG variables
// say; and pixels that decode back close to the source.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "formats/image/jpeg_encode.h"
#include "support/jpeg_decode.h"

namespace kiru::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// ITU-T T.81 Annex K, natural order.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Annex K's code counts per length, and the DC tables' values.
constexpr int kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr int kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr int kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr int kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr int kAcLuminanceFirst[12] = {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06};
constexpr int kAcChrominanceFirst[12] = {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41};

int scaled(int entry) { return std::max(1, (entry * 16 + 50) / 100); }

Bytes picture(int w, int h) {
  Bytes b(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 + x * 150 / w);  // blue
      p[1] = static_cast<std::uint8_t>(200 - y * 120 / h);  // green
      p[2] = static_cast<std::uint8_t>((x + y) * 100 / (w + h) + 60);  // red
      p[3] = 0;  // unused: never read as alpha
    }
  return b;
}

struct Segment {
  int marker;
  Bytes body;  // without marker and length
};

// SOI, the segments, the entropy-coded data skipped, EOI.
std::vector<Segment> segments(const Bytes& f) {
  std::vector<Segment> out;
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return out;
  out.push_back({0xD8, {}});
  std::size_t at = 2;
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    const int marker = f[at + 1];
    const std::size_t length = (f[at + 2] << 8) | f[at + 3];
    out.push_back({marker, Bytes(f.begin() + at + 4, f.begin() + at + 2 + length)});
    at += 2 + length;
    if (marker == 0xDA) {
      // Scan data until a marker that is not a stuffed 0 or a restart.
      while (at + 1 < f.size() && !(f[at] == 0xFF && f[at + 1] != 0 && (f[at + 1] < 0xD0 || f[at + 1] > 0xD7))) ++at;
      if (at + 2 == f.size() && f[at + 1] == 0xD9) out.push_back({0xD9, {}});
      return out;
    }
  }
  return out;
}

TEST(JpegEncode, TheFileHoldsExactlyTheStandardBaselineParts) {
  const Bytes file = encode_jpeg_bgrx(picture(97, 41), 97, 41).value();
  const auto parts = segments(file);
  std::vector<int> markers;
  for (const auto& s : parts) markers.push_back(s.marker);
  EXPECT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
  ASSERT_EQ(parts.size(), 11u);

  // JFIF 1.01, no unit, density 1 x 1, no thumbnail.
  EXPECT_EQ(parts[1].body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

  for (int t = 0; t < 2; ++t) {
    const Bytes& dqt = parts[2 + t].body;
    ASSERT_EQ(dqt.size(), 65u);
    EXPECT_EQ(dqt[0], t);  // 8-bit entries, table t
    for (int i = 0; i < 64; ++i)
      EXPECT_EQ(dqt[1 + i], scaled((t ? kChrominance : kLuminance)[kZigzag[i]])) << "table " << t << " entry " << i;
  }

  // Baseline, 8 bits, 41 x 97, components 1-3 sampled 1 x 1 on tables 0, 1, 1.
  EXPECT_EQ(parts[4].body, (Bytes{8, 0, 41, 0, 97, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));

  struct Table {
    int id;
    const int* bits;
    std::vector<int> values;  // the first values
    std::size_t count;
  };
  std::vector<int> dc(12);
  for (int i = 0; i < 12; ++i) dc[i] = i;
  const std::vector<Table> tables = {
      {0x00, kDcLuminanceBits, dc, 12},
      {0x10, kAcLuminanceBits, {std::begin(kAcLuminanceFirst), std::end(kAcLuminanceFirst)}, 162},
      {0x01, kDcChrominanceBits, dc, 12},
      {0x11, kAcChrominanceBits, {std::begin(kAcChrominanceFirst), std::end(kAcChrominanceFirst)}, 162},
  };
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const Bytes& dht = parts[5 + t].body;
    ASSERT_EQ(dht.size(), 1 + 16 + tables[t].count) << t;
    EXPECT_EQ(dht[0], tables[t].id);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dht[1 + i], tables[t].bits[i]) << "table " << t << " length " << i + 1;
    for (std::size_t i = 0; i < tables[t].values.size(); ++i) EXPECT_EQ(dht[17 + i], tables[t].values[i]);
  }
  // One scan of the three components, full spectral range.
  EXPECT_EQ(parts[9].body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST(JpegEncode, TheTurboJpegVariablesChangeNothing) {
  const Bytes pixels = picture(120, 80);
  const Bytes plain = encode_jpeg_bgrx(pixels, 120, 80).value();
  for (const char* name : {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_PROGRESSIVE", "TJ_RESTART"}) {
    ::setenv(name, "1", 1);
    EXPECT_EQ(encode_jpeg_bgrx(pixels, 120, 80).value(), plain) << name;
    ::unsetenv(name);
  }
}

TEST(JpegEncode, DecodesBackCloseToTheSourceInItsChannelOrder) {
  const int w = 160, h = 90;
  const Bytes pixels = picture(w, h);
  const auto decoded = kiru::testing::decode_jpeg(encode_jpeg_bgrx(pixels, w, h).value());
  ASSERT_EQ(decoded.width, w);
  ASSERT_EQ(decoded.height, h);
  const Bytes& rgb = decoded.rgb;
  double total = 0;
  int worst = 0;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(rgb[i * 3 + c] - pixels[i * 4 + (2 - c)]);  // R, G, B from B, G, R
      total += d;
      worst = std::max(worst, d);
    }
  EXPECT_LT(total / (w * h * 3), 1.5);
  EXPECT_LE(worst, 12);
}

TEST(JpegEncode, RefusesWhatItCannotEncode) {
  EXPECT_FALSE(encode_jpeg_bgrx(Bytes(16, 0), 0, 4));
  EXPECT_FALSE(encode_jpeg_bgrx(Bytes(16, 0), 3, 2));  // fewer bytes than 3 x 2 x 4
  EXPECT_FALSE(encode_jpeg_bgrx(Bytes(4, 0), 70000, 1));
}

}  // namespace
}  // namespace kiru::image
