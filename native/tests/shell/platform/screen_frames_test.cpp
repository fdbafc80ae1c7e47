/*
 * Covers two helpers for screen capture. copy_frame_bgrx packs a padded frame into tight BGRx rows
 * or refuses it, and RestoreTokenStore keeps one token in a file, reading implausible content as
 * no token.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/platform/screen_frames.h"
#include "support/temp_files.h"

namespace kiru::platform {
namespace {

// A 2 x 2 frame with 4 bytes of padding after each row; each pixel's bytes
// are (row, column, 7, 9).
std::vector<std::uint8_t> padded_frame() {
  // Each row takes 2 * 4 + 4 = 12 bytes, 24 in all. The 0xEE filler appears in no expected output,
  // so padding copied by mistake would show.
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t y = 0; y < 2; ++y) {
    for (std::uint8_t x = 0; x < 2; ++x) bytes.insert(bytes.end(), {y, x, 7, 9});
    bytes.insert(bytes.end(), {0xEE, 0xEE, 0xEE, 0xEE});
  }
  return bytes;
}

TEST(ScreenFrames, RowsAreTrimmedToTheWidthAndRgbIsSwappedIntoBgr) {
  const auto bytes = padded_frame();
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(copy_frame_bgrx(bytes, 12, 2, 2, PixelOrder::BGRx, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 7, 9, 0, 1, 7, 9, 1, 0, 7, 9, 1, 1, 7, 9}));
  ASSERT_TRUE(copy_frame_bgrx(bytes, 12, 2, 2, PixelOrder::RGBx, out));
  // Swapping exchanges the first and third byte and leaves the others: pixel (0, 1, 7, 9) becomes
  // (7, 1, 0, 9).
  EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 0, 0, 9, 7, 1, 0, 9, 7, 0, 1, 9, 7, 1, 1, 9}));
}

TEST(ScreenFrames, ShortOrMalformedFramesAreRefusedAndLeaveTheOldPixels) {
  const auto bytes = padded_frame();
  std::vector<std::uint8_t> out{1, 2, 3};
  // The last row needs its pixels only, not its padding.
  EXPECT_TRUE(copy_frame_bgrx(std::span(bytes).first(12 + 8), 12, 2, 2, PixelOrder::BGRx, out));
  // Set again because the successful copy above replaced it. The refusals below must all leave
  // these three bytes alone.
  out = {1, 2, 3};
  // The frame needs one full stride plus the last row's pixels, 12 + 8 = 20 bytes, and this one
  // has 19.
  EXPECT_FALSE(copy_frame_bgrx(std::span(bytes).first(12 + 7), 12, 2, 2, PixelOrder::BGRx, out));
  EXPECT_FALSE(copy_frame_bgrx(bytes, 4, 2, 2, PixelOrder::BGRx, out));  // stride shorter than a row
  EXPECT_FALSE(copy_frame_bgrx(bytes, 12, 0, 2, PixelOrder::BGRx, out));
  EXPECT_FALSE(copy_frame_bgrx({}, 12, 2, 2, PixelOrder::BGRx, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(RestoreTokens, KeptInAFileOfTheUsersOwnAndReplacedWhole) {
  kiru::testing::TempDir dir;
  // The "data" folder does not exist yet, so the first save has to create it.
  RestoreTokenStore store(dir.path() / "data" / std::string(kRestoreTokenFile));
  EXPECT_FALSE(store.load());
  ASSERT_TRUE(store.save("3f7c2a9e-token").ok());
  EXPECT_EQ(store.load(), "3f7c2a9e-token");
  struct stat info{};
  ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(store.save("next").ok());
  EXPECT_EQ(store.load(), "next");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(store.file()).concat(".part")));
  store.clear();
  EXPECT_FALSE(store.load());
}

TEST(RestoreTokens, ImplausibleFileContentReadsAsNone) {
  kiru::testing::TempDir dir;
  RestoreTokenStore store(dir.path() / "token");
  // The last case passes its length of 8, since a string built from the bare literal would stop at
  // the zero byte and hold just "nul".
  const std::string cases[] = {"", "\n", "two words", "tab\there", std::string(RestoreTokenStore::kMaxTokenBytes + 1, 'a'),
                               std::string("nul\0byte", 8)};
  for (const auto& content : cases) {
    // Truncating removes the previous case, and the unnamed stream is closed before load reads the
    // file.
    std::ofstream(store.file(), std::ios::binary | std::ios::trunc) << content;
    EXPECT_FALSE(store.load()) << content.size();
  }
  // Saving applies the same limits as loading: an empty token and one a single byte over
  // kMaxTokenBytes are refused.
  EXPECT_FALSE(store.save("").ok());
  EXPECT_FALSE(store.save(std::string(RestoreTokenStore::kMaxTokenBytes + 1, 'a')).ok());
}

}  // namespace
}  // namespace kiru::platform
