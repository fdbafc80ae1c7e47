// The line rules of streamed replies, fed the way a network delivers them:
// the same body cut at every byte, and one byte at a time, must give the
// same payloads (multi-byte characters and CRLF line ends included).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/sse.h"

namespace kiru::chat {
namespace {

struct Outcome {
  std::vector<std::string> payloads;
  bool done = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome read_pieces(const std::vector<std::string>& pieces) {
  SseLineReader reader;
  Outcome out;
  for (const auto& piece : pieces) {
    if (reader.feed(piece, [&](std::string_view p) { out.payloads.emplace_back(p); }) == Feed::Done) {
      out.done = true;
      break;
    }
  }
  return out;
}

struct StreamCase {
  const char* name;
  std::string body;
  Outcome expected;
};

const std::vector<StreamCase>& stream_cases() {
  static const std::vector<StreamCase> cases = {
      {"plain lines", "data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: [DONE]\n\n", {{"{\"a\":1}", "{\"b\":2}"}, true}},
      {"CRLF and padded DONE", "data: x\r\n\r\n   data: [DONE]\r\n", {{"x"}, true}},
      {"multi-byte text", "data: \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"\n", {{"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""}, false}},
      {"other lines ignored",
       "event: message\nid: 7\n: comment\ndata:nospace\n\ndata:  two spaces\nretry: 10\n",
       {{" two spaces"}, false}},
      {"nothing after DONE is read", "data: a\ndata: [DONE]\ndata: b\n", {{"a"}, true}},
      {"DONE must be the whole payload", "data: [DONE]x\ndata:[DONE]\n", {{"[DONE]x"}, false}},
      {"unfinished last line dropped", "data: a\ndata: b", {{"a"}, false}},
      {"empty body", "", {{}, false}},
      {"no DONE", "data: a\n\ndata: b\n\n", {{"a", "b"}, false}},
  };
  return cases;
}

TEST(SseLineReader, GivesTheSamePayloadsWhereverTheBodyIsCut) {
  for (const auto& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_pieces({c.body}), c.expected) << "whole";
    for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
      EXPECT_EQ(read_pieces({c.body.substr(0, cut), c.body.substr(cut)}), c.expected) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (char b : c.body) bytes.emplace_back(1, b);
    EXPECT_EQ(read_pieces(bytes), c.expected) << "byte by byte";
  }
}

TEST(SseLineReader, KeepsOnlyTheUnfinishedLine) {
  SseLineReader reader;
  int seen = 0;
  const auto count = [&](std::string_view) { ++seen; };
  EXPECT_EQ(reader.feed("data: one\ndata: two\ndata: th", count), Feed::More);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(reader.pending_line(), "data: th");
}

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
  }
}

TEST(Text, TrimsUnicodeSpaceAndCountsCharacters) {
  EXPECT_EQ(trim(" \t\r\n\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(count_chars("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(take_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
}

}  // namespace
}  // namespace kiru::chat
