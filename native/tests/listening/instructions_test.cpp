// The instruction text and the `session.update` event, line by line and
// key by key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listening/instructions.h"

namespace kiru::realtime {
namespace {

// Cuts the text at each newline and keeps the piece after the last one, so the result has one
// element more than the text has newlines. An empty text gives one empty string, and a text ending
// in a newline gives an extra empty last element, so the exact line counts in the tests also
// notice a stray newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The search resumes one past the newline just found, so two newlines in a row give an empty
  // piece instead of being skipped.
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// This and the next two constants are the lines for a context that sets nothing: mode,
// presentation and answer language, at indexes 5, 6 and 7. Several tests share them, so a change
// of wording is made here once.
const std::string kModeGeneral = "Conversation mode: general.";
const std::string kAutomatic =
    "Presentation: choose the most useful structure for THIS task automatically. Use spoken prose for a "
    "conversational interview answer, steps and working code for an algorithm, a compact comparison for a "
    "trade-off, or decisions/actions for a meeting. Combine formats only when useful; simple questions may need "
    "only one direct paragraph.";
const std::string kSameLanguage =
    "Always answer in the same language the other speaker just used, regardless of the language of the "
    "Context/Key topics above.";

// No context at all, a language of "auto" and an empty language must all give the same text. The
// last two have a context object, so this also shows that an object with nothing useful in it adds
// no line.
TEST(ListenInstructions, WithoutContextHasTheEightBaseLines) {
  for (const auto& context : {std::optional<ListenContext>{}, std::optional(ListenContext{.language = "auto"}),
                              std::optional(ListenContext{.language = ""})}) {
    const auto lines = lines_of(build_listen_instructions(context, std::nullopt));
    // This has to stop the test on failure, because the checks after it index up to lines[7] and
    // would read past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "You are a real-time copilot helping the USER answer or solve the other speaker's task.");
    EXPECT_EQ(lines[1], "Do not act as the interviewer. Start directly with the useful answer, without announcing it.");
    EXPECT_TRUE(lines[4].starts_with("Keep the answer concise but sufficient for the task."));
    EXPECT_TRUE(lines[4].ends_with("Never add generic labels Introduction, Content, Conclusion."));
    EXPECT_EQ(lines[5], kModeGeneral);
    EXPECT_EQ(lines[6], kAutomatic);
    EXPECT_EQ(lines[7], kSameLanguage);
  }
  EXPECT_EQ(build_listen_instructions(std::nullopt, std::nullopt).back(), '.');  // no newline at the end
}

// Each field's line, found after the five fixed lines; nullopt: no line.
TEST(ListenInstructions, EachFieldAddsItsLine) {
  // A case lists everything from index 5 to the end, not just the line it adds, so an extra,
  // missing or misplaced line fails it as well. Designated initialisers must follow the order in
  // which ListenContext declares its fields, and a new case has to name them in that order.
  struct Case {
    const char* name;
    ListenContext context;
    std::vector<std::string> after_fixed;  // the lines from the mode line on
  } cases[] = {
      {"empty context", {}, {kModeGeneral, kAutomatic, kSameLanguage}},
      {"mode as given, even empty", {.mode = ""}, {"Conversation mode: .", kAutomatic, kSameLanguage}},
      {"structured",
       {.mode = "interview", .response_style = "structured"},
       {"Conversation mode: interview.",
        "Presentation preference: easy to scan. Use meaningful task-specific headings, ordered steps or bullets "
        "where helpful. Let the problem determine the structure; do not force an opening/bullets/closing template.",
        kSameLanguage}},
      {"natural",
       {.response_style = "natural"},
       {kModeGeneral,
        "Presentation preference: conversational prose, ready to say aloud. Prefer short paragraphs. Keep any "
        "notation or code that the task actually requires; presentation must not remove essential reasoning.",
        kSameLanguage}},
      {"style compared with its case", {.response_style = "Structured"}, {kModeGeneral, kAutomatic, kSameLanguage}},
      {"intermediate vocabulary, short",
       {.vocabulary_level = "intermediate", .response_length = "short"},
       {kModeGeneral, kAutomatic, "Vocabulary: use natural, everyday professional vocabulary (roughly CEFR B2 level).",
        "Length: keep prose very brief \u2014 1 to 2 sentences, just the core answer. For coding tasks retain the "
        "compact implementation and complexity; shorten explanation rather than omit required code.",
        kSameLanguage}},
      {"advanced vocabulary, long",
       {.vocabulary_level = "advanced", .response_length = "long"},
       {kModeGeneral, kAutomatic,
        "Vocabulary: use precise, sophisticated vocabulary (roughly CEFR C1 level) where it fits naturally, while "
        "staying concise and spoken-style.",
        "Length: give a fuller, more developed answer than usual \u2014 add relevant detail, a brief example, or a "
        "short explanation of the 'why' behind the answer, while still staying spoken-style and on-topic.",
        kSameLanguage}},
      {"unknown level and balanced length add nothing",
       {.vocabulary_level = "expert", .response_length = "balanced"},
       {kModeGeneral, kAutomatic, kSameLanguage}},
      {"description, keywords, screen",
       {.description = " a call ", .keywords = std::vector<std::string>{"rust", "c++"}, .screen_context = "  "},
       {kModeGeneral, kAutomatic, "Context:  a call ", "Key topics: rust, c++",
        "What's currently visible on the user's screen:   ", kSameLanguage}},
      {"empty description and keywords add nothing",
       {.description = "", .keywords = std::vector<std::string>{}, .screen_context = ""},
       {kModeGeneral, kAutomatic, kSameLanguage}},
  };
  // Together the cases fix the order of the optional lines: vocabulary comes before length,
  // description before keywords before screen, and the language line is last. A style replaces the
  // automatic presentation line instead of adding one, while an unknown style, level or length
  // falls back without an error.
  for (const auto& c : cases) {
    auto lines = lines_of(build_listen_instructions(c.context, std::nullopt));
    // Without five lines, begin() + 5 below would point past the end. A failure here leaves the
    // whole test, so the cases after it are not run; `name` tells which one stopped it.
    ASSERT_GE(lines.size(), 5u) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), c.after_fixed) << c.name;
  }
}

TEST(ListenInstructions, SimpleVocabularyLineIsWordForWord) {
  const auto lines = lines_of(build_listen_instructions(ListenContext{.vocabulary_level = "simple"}, std::nullopt));
  // Eight base lines plus the vocabulary line. It goes in at index 7, between the presentation
  // line and the language line, which moves to index 8.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_TRUE(lines[7].starts_with("Vocabulary: use only the simplest, most common English words (roughly CEFR A2 "
                                   "level) \u2014 words a beginner already knows."));
  EXPECT_TRUE(lines[7].ends_with("never formal connectors like 'however', 'nevertheless', 'consequently', or "
                                 "'furthermore'."));
}

// The resume text is the second argument, separate from the context, and becomes a heading line
// followed by the text itself. Its place is after the key topics and before the screen line, so
// the language rule stays the last thing said.
TEST(ListenInstructions, DocumentsComeBeforeTheScreenAndTheLanguageLines) {
  const std::string resume_line =
      "The USER's resume/background (use this to answer questions about their experience, e.g. \"tell me about "
      "yourself\"):";
  auto lines = lines_of(build_listen_instructions(std::nullopt, std::string("CV text")));
  ASSERT_EQ(lines.size(), 10u);  // the block's own newline splits it in two here
  EXPECT_EQ(lines[6], kAutomatic);
  EXPECT_EQ(lines[7], resume_line);
  EXPECT_EQ(lines[8], "CV text");
  EXPECT_EQ(lines[9], kSameLanguage);

  lines = lines_of(build_listen_instructions(ListenContext{.keywords = std::vector<std::string>{"k"},
                                                           .screen_context = "IDE"},
                                             std::string("CV")));
  // Index 7 is the first line after the seven that come first in both calls (five fixed, mode,
  // presentation). With keywords set, the resume heading moves from 7 to 8 and its text to 9.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()),
            (std::vector<std::string>{"Key topics: k", resume_line, "CV",
                                      "What's currently visible on the user's screen: IDE", kSameLanguage}));
  // An empty document counts as none: the heading is left out too, and the eight base lines
  // remain.
  EXPECT_EQ(lines_of(build_listen_instructions(std::nullopt, std::string())).size(), 8u);
}

// A real target language switches the ending. The eleven translation lines take the place of the
// "same language" line instead of following it, since the two would ask for different things.
TEST(ListenInstructions, TranslationModeEndsWithElevenLines) {
  const auto lines = lines_of(build_listen_instructions(ListenContext{.language = "Fran\u00e7ais"}, std::nullopt));
  // Seven lines stay from the base text (five fixed, mode, presentation) and eleven are added, 18
  // in all. A leftover same-language line would make it 19.
  ASSERT_EQ(lines.size(), 7u + 11u);
  // The bracketed markers are compared exactly, and the target language has to appear as given in
  // the heading, in both "Translate" lines and twice in the closing line.
  const std::vector<std::string> expected = {
      "Translation mode is enabled with target language: Fran\u00e7ais.",
      "Return exactly four sections using these markers and no other section labels:",
      "[ORIGINAL_QUESTION]",
      "Write the other speaker's question in the conversation's original language.",
      "[ORIGINAL_ANSWER]",
      "Write the user's answer in the conversation's original language.",
      "[TRANSLATED_QUESTION]",
      "Translate the question to Fran\u00e7ais.",
      "[TRANSLATED_ANSWER]",
      "Translate the answer to Fran\u00e7ais.",
      "If the original conversation is already in Fran\u00e7ais, still fill both translated sections in Fran\u00e7ais.",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()), expected);
}

// Comparing the dumped text fixes the key order and the number format as well as the values, which
// a comparison of JSON objects would not do.
TEST(SessionUpdate, IsTheConfigurationEventInAscendingKeyOrder) {
  const auto event = build_session_update("Be brief.", {"fr", "en"});
  // The languages keep the order of the call ("fr" before "en"): only object keys are in ascending
  // order, list entries are not sorted.
  EXPECT_EQ(event.dump(),
            R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},)"
            R"("transcription":{"languages":["fr","en"],"model":"gpt-live-transcribe"},)"
            R"("turn_detection":{"create_response":false,"interrupt_response":false,"prefix_padding_ms":500,)"
            R"("silence_duration_ms":1300,"threshold":0.5,"type":"server_vad"}},)"
            R"("output":{"format":{"rate":24000,"type":"audio/pcm"},"voice":"alloy"}},)"
            R"("instructions":"Be brief.","output_modalities":["text"],"type":"realtime"},"type":"session.update"})");

  // Empty instructions and an empty language list leave their keys out altogether, instead of
  // sending "" or []. The transcription object itself stays, because it still carries the model.
  const auto bare = build_session_update("", {});
  // contains() is asked because it tells an absent key from one that is present with null.
  EXPECT_FALSE(bare["session"].contains("instructions"));
  EXPECT_FALSE(bare["session"]["audio"]["input"]["transcription"].contains("languages"));
  EXPECT_EQ(bare["session"]["audio"]["input"]["transcription"]["model"], "gpt-live-transcribe");
}

}  // namespace
}  // namespace kiru::realtime
