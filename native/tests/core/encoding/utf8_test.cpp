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

// Limits of the AI services count UTF-16 units; cuts of the live
// transcript keep the end in whole characters.
TEST(Text, MeasuresUtf16UnitsAndKeepsTheLastCharacters) {
  using text::last_chars, text::utf16_length;
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);       // é €: one unit each
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);          // 😀 is a surrogate pair
  EXPECT_EQ(utf16_length("\xFF"), 1u);                        // a stray byte is one U+FFFD
  EXPECT_EQ(last_chars("h\xC3\xA9llo", 4), "\xC3\xA9llo");
  EXPECT_EQ(last_chars("\xF0\x9F\x98\x80x", 1), "x");
  EXPECT_EQ(last_chars("ab", 5), "ab");
  EXPECT_EQ(last_chars("ab", 0), "");
}

TEST(Text, NormalizesTextsForMatching) {
  struct Case {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"Yes, I can.", "yes i can"},
      {"  Hello!!   WORLD?  ", "hello world"},
      {"\xC3\x89t\xC3\xA9 \xE2\x80\x94 d\xC3\xA9j\xC3\xA0", "\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0"},  // accents are letters, the dash is not
      // Root locale: İ lowers to i and a combining dot, which is no letter.
      {"\xC4\xB0stanbul", "i stanbul"},
      {"x\xC2\xB2 \xE2\x85\xA2 \xD9\xA3", "x\xC2\xB2 \xE2\x85\xB2 \xD9\xA3"},  // No, Nl (lowered) and Nd are kept
      {"co-op_2", "co op 2"},
      {"...", ""},
      {"", ""},
      {"a\xFF" "b", "a b"},  // a stray byte separates words
  };
  for (const auto& c : cases) EXPECT_EQ(text::normalize_match_text(c.text), c.normalized) << c.text;
}

}  // namespace
}  // namespace kiru::encoding
