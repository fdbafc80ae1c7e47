// The follow-up block at the end of an answer, streaming and final, and the
// end of a generation that takes its answer from it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listening/follow_ups.h"

namespace kiru::realtime {
namespace {

const std::string kAnswer = "Use a hash map.";
// Joins the answer, a newline and a closed block; after is text behind the closing tag, where only
// white space is allowed.
std::string with_block(const std::string& block, const std::string& after = "") {
  return kAnswer + "\n<kiru_followups>" + block + "</kiru_followups>" + after;
}

TEST(FollowUps, FinalAnswersYieldTheirSuggestions) {
  // 80 two-byte characters make 160 bytes, so this label is kept only if the limit of 80 counts
  // characters rather than bytes.
  const std::string label80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xC3\xA9";
    return s;
  }();
  // Most rows are malformed blocks that must give no suggestions at all, while a bad entry in a
  // sound array is merely skipped. Entries are distinct by label: of A, A, B, B, C, D, E the first
  // A, the first B and C remain.
  struct Case {
    const char* name;
    std::string text;
    std::vector<Suggestion> suggestions;
  } cases[] = {
      {"one object", with_block(R"([{"label":"Why?","instruction":"Explain why"}])"), {{"Why?", "Explain why"}}},
      {"white space around and after", with_block("\n [ [\" L \", \" I \"] ] \n", " \n\t"), {{"L", "I"}}},
      {"other text after the tag", with_block(R"([["L","I"]])", " ok"), {}},
      {"a third member", with_block(R"([{"label":"L","instruction":"I","x":1}])"), {}},
      {"a repeated member", with_block(R"([{"label":"L","label":"M","instruction":"I"}])"), {}},
      {"a missing member", with_block(R"([{"label":"L"}])"), {}},
      {"not an array", with_block(R"({"label":"L","instruction":"I"})"), {}},
      {"trailing content", with_block(R"([["L","I"]] x)"), {}},
      {"no closing tag", kAnswer + "\n<kiru_followups>[[\"L\",\"I\"]]", {}},
      {"first three distinct kept",
       with_block(R"([["A","1"],["A","2"],["B","1"],["B","2"],["C","3"],["D","4"],["E","5"]])"),
       {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"labels of 81 characters or blank skipped; 80 multi-byte kept",
       with_block("[[\"" + std::string(81, 'x') + "\",\"1\"],[\"  \",\"2\"],[\"" + label80 + "\",\"3\"]]"),
       {{label80, "3"}}},
      {"instruction of 1001 characters skipped", with_block("[[\"L\",\"" + std::string(1001, 'i') + "\"]]"), {}},
      {"nesting beyond 128", with_block(std::string(129, '[') + std::string(129, ']')), {}},
      {"a tail beyond 8 KiB", with_block("[[\"L\",\"I\"]]" + std::string(8'200, ' ')), {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_follow_ups(c.text, true);
    // The block is cut from the answer even when it is malformed or unclosed, so raw tags do not
    // reach the reader.
    EXPECT_EQ(parsed.answer, c.text.starts_with(kAnswer + "\n<") ? kAnswer : c.text) << c.name;
    EXPECT_EQ(parsed.suggestions, c.suggestions) << c.name;
  }
  // In a final answer without a tag the trailing newline stays; the streaming test below shows it
  // held back.
  EXPECT_EQ(parse_follow_ups("plain answer\n", true), (ParsedAnswer{"plain answer\n", {}}));
}

// The tag is recognised from its leading newline, so a newline at the end may be the start of one
// and is withheld. "Answer <" has no newline before the bracket and is shown as it is.
TEST(FollowUps, StreamingHoldsBackAHalfArrivedTag) {
  const std::pair<std::string, std::string> cases[] = {
      {"Answer\n<kiru_f", "Answer"},
      {"Answer\n", "Answer"},
      {"Answer <", "Answer <"},
      {"Answer\n<kiru_followups", "Answer"},
      {"Answer\n<kiru_followups>[[\"L\"", "Answer"},
      {"Answer", "Answer"},
  };
  for (const auto& [text, shown] : cases) {
    const auto parsed = parse_follow_ups(text, false);
    EXPECT_EQ(parsed.answer, shown) << text;
    EXPECT_TRUE(parsed.suggestions.empty()) << text;
  }
  // Even a complete block gives nothing while streaming, since text after it could still make it
  // invalid.
  EXPECT_TRUE(parse_follow_ups(with_block(R"([["L","I"]])"), false).suggestions.empty());
}

TEST(FollowUps, FinishingAGenerationSettlesTheRequest) {
  RequestStore store;
  // Version 4 becomes 5 below: settling the request counts as one change.
  store.requests.push_back(ListenRequest{.id = "r1", .status = ListenRequestStatus::Generating, .version = 4});
  store.requests[0].answer_buffer = with_block(R"([["L","I"]])");
  store.generating_request_id = "r1";
  store.active_response_id = "resp";

  auto done = finish_generating_request(store, true);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->answer, kAnswer);
  EXPECT_EQ(done->suggestions, (std::vector<Suggestion>{{"L", "I"}}));
  EXPECT_EQ(done->status, ListenRequestStatus::Answered);
  EXPECT_EQ(done->version, 5u);
  EXPECT_TRUE(done->answer_buffer.empty());
  EXPECT_FALSE(store.generating_request_id);
  EXPECT_FALSE(store.active_response_id);
  // The first call cleared generating_request_id, so a second one finds no request and returns
  // nothing.
  EXPECT_FALSE(finish_generating_request(store, true));  // nothing generates any more

  // Interrupted, or finished blank: incomplete, without suggestions.
  for (const auto& [buffer, final] : {std::pair{with_block(R"([["L","I"]])"), false}, std::pair{std::string(" \n"), true}}) {
    // Set again for each pass, because finishing clears it. The first buffer holds a valid block
    // but is not final; the second is final but blank.
    store.generating_request_id = "r1";
    store.requests[0].answer_buffer = buffer;
    done = finish_generating_request(store, final);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, ListenRequestStatus::Incomplete) << buffer;
    EXPECT_TRUE(done->suggestions.empty()) << buffer;
  }
}

}  // namespace
}  // namespace kiru::realtime
