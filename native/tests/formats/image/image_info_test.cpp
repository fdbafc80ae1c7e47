// The header reader: each format from its leading bytes, its size from the
// header, and bytes that are cut short, malformed or of no known format.

#include <gtest/gtest.h>

#include "formats/image/image_info.h"
#include "formats/image/jpeg_encode.h"
#include "formats/image/png_encode.h"

namespace kiru::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
void put(Bytes& b, std::initializer_list<int> values) {
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
}
// Low byte first: 640 is 0x0280 and becomes 80 02.
void le16(Bytes& b, std::uint32_t v) { put(b, {int(v & 0xFF), int(v >> 8 & 0xFF)}); }
void le32(Bytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

// Width at offset 6 and height at 8, 13 bytes in all. Cutting to 8 therefore keeps the version and
// loses the size.
Bytes gif(std::uint16_t w, std::uint16_t h) {
  Bytes b = text("GIF89a");
  le16(b, w);
  le16(b, h);
  put(b, {0, 0, 0});
  return b;
}
// The 14-byte file header is followed by a 40-byte one with width at offset 18 and height at 22. A
// negative height, meaning rows top first, is stored in two's complement: -20 becomes 0xFFFFFFEC.
Bytes bmp(std::int32_t w, std::int32_t h) {
  Bytes b = text("BM");
  b.resize(14, 0);
  le32(b, 40);
  le32(b, static_cast<std::uint32_t>(w));
  le32(b, static_cast<std::uint32_t>(h));
  b.resize(54, 0);
  return b;
}
// The older 12-byte header holds 16-bit sizes, at offsets 18 and 20.
Bytes bmp_core(std::uint16_t w, std::uint16_t h) {
  Bytes b = text("BM");
  b.resize(14, 0);
  le32(b, 12);
  le16(b, w);
  le16(b, h);
  b.resize(26, 0);
  return b;
}
// The RIFF size counts what follows its own field: 4 for WEBP, 8 for the chunk header, then the
// data, so 16 data bytes give 28. The data begins at offset 20. No padding byte is added, so data
// must have an even length.
Bytes webp(std::string_view chunk, Bytes data) {
  Bytes b = text("RIFF");
  le32(b, 4 + 8 + static_cast<std::uint32_t>(data.size()));
  for (char c : std::string_view("WEBP")) b.push_back(c);
  for (char c : chunk) b.push_back(c);
  le32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The start code 9D 01 2A lands at file offsets 23 to 25, so the case that clears byte 24 breaks
// it. The sizes follow at 26 and 28.
Bytes vp8(std::uint16_t w, std::uint16_t h) {
  Bytes d = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A};
  le16(d, w);
  le16(d, h);
  d.resize(16, 0);
  return webp("VP8 ", d);
}
// Both sizes are stored less one, in 14 bits each. For 16383 x 2 that is 0x3FFE | 0x4000 = 0x7FFE,
// written FE 7F 00 00.
Bytes vp8l(std::uint32_t w, std::uint32_t h) {
  Bytes d = {0x2F};
  le32(d, (w - 1) | ((h - 1) << 14));
  d.resize(10, 0);
  return webp("VP8L", d);
}
// Sizes less one in 24 bits each: 70000 becomes 0x01116F, written 6F 11 01, so a reader that took
// only two bytes would fail.
Bytes vp8x(std::uint32_t w, std::uint32_t h) {
  Bytes d = {0, 0, 0, 0};
  put(d, {int((w - 1) & 0xFF), int((w - 1) >> 8 & 0xFF), int((w - 1) >> 16)});
  put(d, {int((h - 1) & 0xFF), int((h - 1) >> 8 & 0xFF), int((h - 1) >> 16)});
  return webp("VP8X", d);
}
// SOI, an APP0 and a comment, then a progressive frame header.
Bytes jpeg_sof2(std::uint16_t w, std::uint16_t h) {
  // The first two segments end at byte 26; the two FF bytes after them are fill, which may precede
  // any marker.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
             0xFF, 0xFE, 0x00, 0x04, 'h', 'i', 0xFF, 0xFF};
  // The frame starts at byte 28 and gives height before width, high byte first: 1920 x 1080 is 04
  // 38 07 80. Height begins at byte 33, so a cut to 33 stops just before it.
  put(b, {0xFF, 0xC2, 0x00, 0x0B, 0x08, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 1, 1, 0x11, 0});
  return b;
}
// Keep must not exceed the length, or resize would append zeros instead.
Bytes cut(Bytes b, std::size_t keep) {
  b.resize(keep);
  return b;
}

TEST(ImageInfo, FormatAndSizeFromTheHeader) {
  // Unequal sides make a swapped width and height show up.
  const Bytes png = encode_png_rgba(Bytes(7 * 3 * 4, 200), 7, 3).value();
  const Bytes jpeg = encode_jpeg_bgrx(Bytes(33 * 17 * 4, 90), 33, 17).value();
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<ImageFormat> format;  // what the signature says
    std::optional<ImageInfo> info;
  };
  const std::vector<Case> cases = {
      {"png", png, ImageFormat::Png, ImageInfo{ImageFormat::Png, 7, 3}},
      {"jpeg from the encoder", jpeg, ImageFormat::Jpeg, ImageInfo{ImageFormat::Jpeg, 33, 17}},
      {"progressive jpeg after other segments", jpeg_sof2(1920, 1080), ImageFormat::Jpeg,
       ImageInfo{ImageFormat::Jpeg, 1920, 1080}},
      {"gif", gif(640, 480), ImageFormat::Gif, ImageInfo{ImageFormat::Gif, 640, 480}},
      {"lossy webp", vp8(300, 200), ImageFormat::WebP, ImageInfo{ImageFormat::WebP, 300, 200}},
      {"lossless webp", vp8l(16383, 2), ImageFormat::WebP, ImageInfo{ImageFormat::WebP, 16383, 2}},
      {"extended webp", vp8x(5000, 70000), ImageFormat::WebP, ImageInfo{ImageFormat::WebP, 5000, 70000}},
      {"bmp", bmp(800, 600), ImageFormat::Bmp, ImageInfo{ImageFormat::Bmp, 800, 600}},
      {"bmp, rows top first", bmp(10, -20), ImageFormat::Bmp, ImageInfo{ImageFormat::Bmp, 10, 20}},
      {"bmp, old header", bmp_core(31, 9), ImageFormat::Bmp, ImageInfo{ImageFormat::Bmp, 31, 9}},
      // Known signatures, cut before the size or malformed.
      {"png cut in IHDR", cut(png, 20), ImageFormat::Png, std::nullopt},
      {"jpeg cut before its frame", cut(jpeg_sof2(9, 9), 26), ImageFormat::Jpeg, std::nullopt},
      {"jpeg cut in its frame", cut(jpeg_sof2(9, 9), 33), ImageFormat::Jpeg, std::nullopt},
      {"jpeg with data before a frame", text("\xFF\xD8\xFF\xDA\x00\x02"), ImageFormat::Jpeg, std::nullopt},
      {"jpeg, a segment not at a marker", text("\xFF\xD8\xFF\xE0\x00\x04ab\x12\x34"), ImageFormat::Jpeg, std::nullopt},
      {"gif cut", cut(gif(1, 1), 8), ImageFormat::Gif, std::nullopt},
      {"webp of an unknown chunk", webp("ALPH", Bytes(20, 0)), ImageFormat::WebP, std::nullopt},
      {"webp without its start code", [] { Bytes b = vp8(2, 2); b[24] = 0; return b; }(), ImageFormat::WebP, std::nullopt},
      {"bmp cut", cut(bmp(1, 1), 20), ImageFormat::Bmp, std::nullopt},
      // No known signature.
      {"empty", {}, std::nullopt, std::nullopt},
      {"text", text("hello, world"), std::nullopt, std::nullopt},
      {"riff that is not webp", text("RIFF\x10\x00\x00\x00WAVEfmt "), std::nullopt, std::nullopt},
      {"gif of another version", text("GIF90a\x01\x00\x01\x00"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_format(c.bytes), c.format);
    const auto info = read_image_info(c.bytes);
    // ASSERT leaves the whole test on a mismatch, so past it both values are present or both are
    // absent, and c.info can be dereferenced below.
    ASSERT_EQ(info.has_value(), c.info.has_value());
    if (!info) continue;
    EXPECT_EQ(info->format, c.info->format);
    EXPECT_EQ(info->width, c.info->width);
    EXPECT_EQ(info->height, c.info->height);
  }
}

}  // namespace
}  // namespace kiru::image
