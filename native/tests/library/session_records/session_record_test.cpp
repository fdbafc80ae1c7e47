// The texts of a session-record request and the reading of the model's
// reply: numbered transcript lines, the citation clean-up and the strict
// summary format.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/session_records/session_record.h"

namespace kiru::note_summary {
namespace {

TEST(SessionRecordPrompt, HasItsParagraphsAndNoFinalLineFeed) {
  const std::string& prompt = session_record_prompt();
  EXPECT_TRUE(prompt.starts_with("Write a faithful, useful session record from the supplied transcript only.\n"));
  EXPECT_TRUE(prompt.ends_with("meaningful content; prioritize facts over boilerplate."));
  // 29 lines plus three empty ones, after lines 9, 18 and 24.
  std::vector<std::string> lines;
  // The loop takes the text before each line feed and the push after it adds the rest, so a prompt
  // with a final line feed would give one more, empty entry and miss the count of 32.
  std::size_t start = 0;
  for (std::size_t nl; (nl = prompt.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(prompt.substr(start, nl - start));
  lines.push_back(prompt.substr(start));
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[19], "");
  EXPECT_EQ(lines[26], "");
  EXPECT_EQ(lines[10], "Choose a concise structure from the actual content, not a rigid template or forced classification.");
  EXPECT_EQ(lines[23], "<kiru-ref seg=\"N\"/> right after the sentence, N being that exact line's index. Use it sparingly,");
}

TEST(SessionRecordPrompt, AddsATrimmedPreferenceOnlyWhenThereIsOne) {
  EXPECT_EQ(system_message(""), session_record_prompt());
  EXPECT_EQ(system_message(" \n\t "), session_record_prompt());
  // The prompt has no final line feed, so the one in front of the preference is what puts it on
  // its own line.
  EXPECT_EQ(system_message("  focus on numbers \n"),
            session_record_prompt() +
                "\nUser preference for focus/detail (must preserve transcript-only grounding; do not invent facts): "
                "focus on numbers");
}

TEST(TranscriptLines, NumbersEveryLineWithoutCarriageReturns) {
  // Numbers start at 0. A final line feed ends the last line without opening another, while an
  // empty line in the middle keeps its number, so the lines after it are not shifted.
  EXPECT_EQ(number_transcript_lines("USER: hello\r\nREMOTE: hi\n"), "[0] USER: hello\n[1] REMOTE: hi");
  EXPECT_EQ(transcript_lines("USER: hello\r\nREMOTE: hi\n").size(), 2u);
  EXPECT_EQ(number_transcript_lines("a\n\nb"), "[0] a\n[1] \n[2] b");
  EXPECT_EQ(number_transcript_lines(""), "");
  EXPECT_EQ(transcript_lines("a\r").front(), "a\r");  // only a CR before a line feed goes

  const auto body = request_body("USER: x", "");
  // ordered_json keeps insertion order, so comparing the dumps fixes the order of the keys as well
  // as their values.
  EXPECT_EQ(body.dump(), nlohmann::ordered_json({{"messages",
                                                  {{{"role", "system"}, {"content", session_record_prompt()}},
                                                   {{"role", "user"}, {"content", "[0] USER: x"}}}},
                                                 {"model", "gpt-4o-mini"},
                                                 {"stream", true}})
                             .dump());
}

TEST(CleanCitations, KeepsValidCitationsInStoredForm) {
  struct Case {
    const char* content;
    std::size_t lines;
    const char* expected;
  };
  // A seg counts from 0 to lines - 1 and is written back as a plain number: +007 with 8 lines
  // becomes 7. 18446744073709551616 is 2^64, one more than 64 bits hold, and must not wrap round
  // to a valid 0. A rejected tag goes but the text around it stays.
  const std::vector<Case> cases = {
      {R"(<p>A.<kiru-ref seg="0"/> B.<kiru-ref seg="x"/></p>)", 2, R"(<p>A.<kiru-ref seg="0"></kiru-ref> B.</p>)"},
      {R"(<kiru-ref seg="1"></kiru-ref>)", 2, R"(<kiru-ref seg="1"></kiru-ref>)"},
      {R"(<kiru-ref seg="2"/>)", 2, ""},
      {R"(a<kiru-ref seg="+007"/>b)", 8, R"(a<kiru-ref seg="7"></kiru-ref>b)"},
      {R"(<kiru-ref seg="+"/><kiru-ref seg=""/><kiru-ref seg="-1"/><kiru-ref seg="1 "/>)", 5, ""},
      {R"(<kiru-ref seg="18446744073709551616"/>ok)", 5, "ok"},
      {R"(<kiru-ref id="3"/><kiru-ref seg="3>x)", 5, "x"},
      {R"(<p>kept</p><kiru-ref seg="0")", 5, "<p>kept</p>"},
      {"</kiru-ref>plain</kiru-ref>", 1, "plain"},
      {R"(<kiru-refx seg="0">)", 1, R"(<kiru-ref seg="0"></kiru-ref>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_citations(c.content, c.lines), c.expected) << c.content;
}

TEST(ParseSummary, AcceptsOnlyTheExactObject) {
  struct Case {
    const char* reply;
    const char* expected;  // "title|content" or the error text
  };
  // Blanks around the object and either key order are accepted; a fence, a third key or a repeated
  // key is not. A blank reply and a blank field have different error texts, and a field is judged
  // after trimming.
  const std::vector<Case> cases = {
      {R"(  {"title": " Sprint review ", "content": "<p>Done.<kiru-ref seg=\"1\"/></p>"} )",
       R"(Sprint review|<p>Done.<kiru-ref seg="1"></kiru-ref></p>)"},
      {R"({"content": "<p>x</p>", "title": "T"})", "T|<p>x</p>"},
      {" \n ", "Empty note summary"},
      {"```json\n{\"title\": \"T\", \"content\": \"c\"}\n```", "Invalid summary format"},
      {R"({"title": "T", "content": "c", "extra": 1})", "Invalid summary format"},
      {R"({"title": "T", "title": "U", "content": "c"})", "Invalid summary format"},
      {R"({"title": "T"})", "Invalid summary format"},
      {R"({"title": 3, "content": "c"})", "Invalid summary format"},
      {R"({"title": "T", "content": "c"} x)", "Invalid summary format"},
      {R"(["T", "c"])", "Invalid summary format"},
      {R"({"title": "  ", "content": "c"})", "Empty summary"},
      {R"({"title": "T", "content": "\n"})", "Empty summary"},
  };
  for (const auto& c : cases) {
    // With 2 transcript lines the highest valid seg is 1, the one cited in the first row, which
    // also shows that parsing runs the citation clean-up.
    auto parsed = parse_summary(c.reply, 2);
    EXPECT_EQ(parsed ? parsed->title + "|" + parsed->content : parsed.error(), c.expected) << c.reply;
  }
}

}  // namespace
}  // namespace kiru::note_summary
