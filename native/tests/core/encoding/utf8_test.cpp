// UTF-8 read the one way every layer shares: the incremental decoder of
// streamed bodies (cut at every byte, and fed one byte at a time, it must
// give what utf8_lossy gives at once) and the character helpers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding/text.h"
#include "core/encoding/utf8.h"

namespace kiru::encoding {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;  // after finish()
};

TEST(Utf8Decoder, ReplacesInvalidInputTheSameWayWhateverThePieces) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<DecodeCase> cases = {
      {"valid mix", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
      {"stray continuation", "a\x80z", "a" + r + "z"},
      {"lead without continuation", "\xC3z", r + "z"},
      {"cut three-byte sequence", "\xE2\x82z", r + "z"},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead bytes", "\xF5\xFF", r + r},
      {"unfinished at the end", "ok\xF0\x9F\x98", "ok" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Utf8Decoder decoder;
      std::string out;
      decoder.decode(c.bytes.substr(0, cut), out);
      decoder.decode(c.bytes.substr(cut), out);
      decoder.finish(out);
      EXPECT_EQ(out, c.text) << "cut at " << cut;
    }
    Utf8Decoder decoder;
    std::string out;
    for (char b : c.bytes) decoder.decode(std::string_view(&b, 1), out);
    decoder.finish(out);
    EXPECT_EQ(out, c.text) << "byte by byte";
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << "at once";
  }
}

TEST(Text, TrimsUnicodeSpaceAndCountsCharacters) {
  using text::count_chars, text::trim, text::truncate_chars;
  EXPECT_EQ(trim(" \t\r\n\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(count_chars("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(truncate_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
}

}  // namespace
}  // namespace kiru::encoding
