// Turning a picture file into the task-bar icon: the size and format checks,
// the fit within 512 x 512, on files the tests make.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/encoding/base64.h"
#include "formats/image/jpeg_encode.h"
#include "formats/image/png_encode.h"
#include "support/png_facts.h"
#include "support/temp_files.h"
#include "windows/dock_preferences/dock_icon.h"

namespace kiru::dock_preferences {
namespace {

using namespace kiru::testing;

// Four bytes a pixel, row by row: x, y, a constant 128 and 255. The casts wrap at 256, so x = 300
// is stored as 44; wide pictures repeat the ramp, which is harmless because the tests compare
// sizes, not colours.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 128;
      p[3] = 255;
    }
  return px;
}

std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height) {
  return *image::encode_png_rgba(gradient(width, height), width, height);
}

// Reads the size back out of the stored PNG itself. Text that does not decode gives a default
// PngSize instead of dereferencing an empty result, so the caller's size comparison reports it.
PngSize stored_size(const std::string& base64) {
  auto bytes = encoding::base64_decode(base64);
  return bytes ? png_size(*bytes) : PngSize{};
}

TEST(DockIcon, FitsWithin512KeepingTheAspectRatio) {
  struct Case {
    std::uint32_t w, h;
    IconSize fitted;
  };
  // The longer side becomes 512 and the other is scaled to the nearest whole pixel, but not below
  // 1: 300 x 200 gives 200 * 512 / 300 = 341.3, so 341; 1000 x 3 gives 1.5, so 2; 4096 x 1 gives
  // 0.125, raised to 1.
  const Case cases[] = {
      {64, 32, {512, 256}},     {2000, 1000, {512, 256}}, {512, 512, {512, 512}}, {1, 1, {512, 512}},
      {4096, 1, {512, 1}},      {1, 3000, {1, 512}},      {300, 200, {512, 341}}, {1000, 3, {512, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(fit_icon_size(c.w, c.h), c.fitted);
  }
}

TEST(DockIcon, StoresAFittedPngWhateverTheSourceSize) {
  TempDir dir;
  struct Case {
    std::uint32_t w, h;
    PngSize stored;
  };
  // One source smaller than 512 and one larger, both 2:1, so enlarging and shrinking must end at
  // the same 512 x 256.
  for (const Case& c : {Case{64, 32, {512, 256}}, Case{2000, 1000, {512, 256}}}) {
    SCOPED_TRACE(c.w);
    write_bytes(dir / "icon.png", png_file(c.w, c.h));
    auto icon = load_dock_icon(dir / "icon.png");
    ASSERT_TRUE(icon.ok()) << icon.error();
    auto size = stored_size(*icon);
    EXPECT_EQ(size.width, c.stored.width);
    EXPECT_EQ(size.height, c.stored.height);
  }
}

TEST(DockIcon, TheFormatComesFromTheBytesNotTheName) {
  TempDir dir;
  write_bytes(dir / "really-a-png.jpg", png_file(16, 16));
  EXPECT_TRUE(load_dock_icon(dir / "really-a-png.jpg").ok());

  // The gradient's bytes are taken as BGRX here, which only swaps red and blue; the size is what
  // gets checked.
  auto bgrx = gradient(40, 20);
  write_bytes(dir / "photo.jpeg", *image::encode_jpeg_bgrx(bgrx, 40, 20, 90));
  auto jpeg = load_dock_icon(dir / "photo.jpeg");
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  EXPECT_EQ(stored_size(*jpeg).width, 512u);
  EXPECT_EQ(stored_size(*jpeg).height, 256u);

  // The length is passed because the literal holds zero bytes: without it the string would end
  // after 7 of its 14 bytes.
  const std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
  write_text(dir / "fake.png", gif);
  write_text(dir / "notes.png", "just some text");
  for (const char* name : {"fake.png", "notes.png"}) {
    SCOPED_TRACE(name);
    auto refused = load_dock_icon(dir / name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kNotPngOrJpeg);
  }
}

TEST(DockIcon, FilesUpTo4MiBPassAndOneByteMoreFails) {
  TempDir dir;
  auto png = png_file(8, 8);
  png.resize(kMaxIconFileBytes, 0);  // padding after the end chunk is never read
  write_bytes(dir / "exact.png", png);
  auto exact = load_dock_icon(dir / "exact.png");
  EXPECT_TRUE(exact.ok()) << exact.error();

  // The same picture, one byte longer, so nothing but the file size can explain the refusal.
  png.push_back(0);
  write_bytes(dir / "over.png", png);
  auto over = load_dock_icon(dir / "over.png");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kIconTooLarge);
}

TEST(DockIcon, RefusesOversizedBrokenAndMissingFiles) {
  TempDir dir;
  // A single row of 5000 pixels is far below the byte limit, so it is the limit on the sides that
  // refuses it.
  write_bytes(dir / "wide.png", png_file(5000, 1));
  auto wide = load_dock_icon(dir / "wide.png");
  ASSERT_FALSE(wide.ok());
  EXPECT_NE(wide.error().find("larger than 4096 pixels per side"), std::string::npos) << wide.error();

  auto cut = png_file(32, 32);
  // The first half still carries the PNG signature, so the file passes the format check and fails
  // in the decoder.
  cut.resize(cut.size() / 2);
  write_bytes(dir / "cut.png", cut);
  auto broken = load_dock_icon(dir / "cut.png");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("PNG decoding failed"), std::string::npos) << broken.error();

  // Starts like a JPEG, with the start-of-image marker and an APP0 marker, but only zeros follow:
  // recognised by its bytes, then refused by the decoder.
  std::vector<std::uint8_t> bad_jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0};
  write_bytes(dir / "bad.jpg", bad_jpeg);
  auto jpeg = load_dock_icon(dir / "bad.jpg");
  ASSERT_FALSE(jpeg.ok());
  EXPECT_NE(jpeg.error().find("JPEG decoding failed"), std::string::npos) << jpeg.error();

  auto missing = load_dock_icon(dir / "absent.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace kiru::dock_preferences
