// The line rules of streamed replies, fed the way a network delivers them:
// the same body cut at every byte, and one byte at a time, must give the
// same payloads (multi-byte characters and CRLF line ends included).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/sse.h"

namespace kiru::chat {
namespace {

// What one run over a body produced. `done` stays false when the pieces run out without
// `Feed::Done`; the defaulted comparison lets a whole run be checked against its expected value in
// one step.
struct Outcome {
  std::vector<std::string> payloads;
  bool done = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome read_pieces(const std::vector<std::string>& pieces) {
  SseLineReader reader;
  Outcome out;
  for (const auto& piece : pieces) {
    // Each payload is copied out of its view, so it outlives the callback. Nothing is fed once the
    // reader reports the end, so pieces after "[DONE]" never reach it.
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
    // `cut` runs up to and including the size, so the first and last rounds hand the reader an
    // empty piece, which must change nothing. The empty body still gets one round, with two empty
    // pieces.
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

TEST(SseLineReader, ALineBeyondTheLimitEndsTheStreamHoweverItArrives) {
  // The 6 is the length of "data: ", so this line is exactly `kMaxLineBytes` long without its line
  // feed; one more byte makes it too long.
  const std::string at_limit = "data: " + std::string(kMaxLineBytes - 6, 'x');
  const std::string beyond = at_limit + "y";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Feed last;
  };
  // The last case always passes the limit, since the division rounds down and one piece is added:
  // a limit of 10,000 would give 2 + 1 pieces, 12,288 bytes. No line feed ever comes, so the
  // reader has to notice from what it holds.
  const std::vector<Case> cases{
      {"at the limit, whole", {at_limit + "\n"}, Feed::More},
      {"beyond, whole line", {"data: a\n" + beyond + "\ndata: b\n"}, Feed::TooLong},
      {"beyond, never ended", {at_limit, "y"}, Feed::TooLong},
      {"beyond, in small pieces", std::vector<std::string>(kMaxLineBytes / 4096 + 1, std::string(4096, 'z')), Feed::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseLineReader reader;
    std::size_t payloads = 0;
    Feed fed = Feed::More;
    for (const auto& piece : c.pieces) {
      fed = reader.feed(piece, [&](std::string_view) { ++payloads; });
      if (fed != Feed::More) break;
    }
    EXPECT_EQ(fed, c.last);
    // An overlong line must not stay buffered after the stream has ended.
    if (fed == Feed::TooLong) EXPECT_TRUE(reader.pending_line().empty());
    // `Feed::More` alone would also pass if the line were silently dropped, so its payload is
    // counted. `name` is a C string, hence the conversion to compare text rather than pointers.
    if (std::string(c.name) == "at the limit, whole") EXPECT_EQ(payloads, 1u);
  }
}

}  // namespace
}  // namespace kiru::chat
