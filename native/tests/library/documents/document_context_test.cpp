// The document blocks of the prompts: the Ask view's block sharing its
// budget between the résumé and the attachments, measured in characters, on
// a real "resume.db" in a temporary folder.

#include "library/documents/document_context.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_files.h"

namespace kiru::resume {
namespace {

using db::sqlite::Connection;

// Checks the Ask view's block from stored rows to finished string. The parameterised test writes
// an optional résumé row and its attachments into a fresh database, asks for the block under a cap
// and compares the whole string, so section order, headers, separators and the split are pinned
// together. The expected strings are assembled from repeat, kCv and attachment_header. The last
// test skips the database and measures only lengths, while the character helpers behind those
// measurements have a test of their own.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A throw inside with() still reaches the caller, but it leaves the lock poisoned; the next use
// then returns the fixed text as an ordinary error.
TEST(AskDocumentContextLockTest, APoisonedLockAnswersTheLockText) {
  kiru::testing::TempDir dir;
  auto resume = db::open_resume_db(dir.path());
  ASSERT_TRUE(resume) << resume.error();
  EXPECT_THROW((void)(*resume)->with([](Connection&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  EXPECT_EQ(get_ask_document_context(**resume, 100).error(), std::string(kiru::kPoisonedLock));
}

TEST(CharacterTextTest, CountsAndCutsWholeCodePoints) {
  const std::string mixed = "aé€😀b";  // 1, 2, 3, 4 and 1 bytes
  // Five code points occupy eleven bytes here, so counting bytes would give 11, and cutting at
  // byte 2 would split the "é".
  EXPECT_EQ(count_chars(mixed), 5u);
  const std::pair<std::size_t, std::string> cuts[] = {
      {0, ""}, {1, "a"}, {2, "aé"}, {3, "aé€"}, {4, "aé€😀"}, {5, mixed}, {99, mixed}};
  for (const auto& [count, expected] : cuts) EXPECT_EQ(truncate_chars(mixed, count), expected) << count;
  // Bytes that start no valid sequence count one each and are never merged.
  EXPECT_EQ(count_chars("\xff\xfe" "a\xe2\x82"), 5u);
  // The two bytes begin a three-byte sequence that "b" breaks off. They count one each, so a cut
  // at 2 keeps both and drops the letter.
  EXPECT_EQ(truncate_chars("\xe2\x82" "b", 2), "\xe2\x82");

  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\r\v\f"));
  EXPECT_TRUE(is_blank("\u00a0\u1680\u2003\u2028\u202f\u3000\u0085"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero-width space is not white space
  EXPECT_FALSE(is_blank("  x  "));
}

// An absent resume stores no row, which differs from a blank one; an absent expected stands for a
// JSON null answer, not for an empty string.
struct AskCase {
  const char* name;
  std::uint64_t max_characters;
  std::optional<std::string> resume;
  std::vector<std::pair<std::string, std::string>> attachments;
  std::optional<std::string> expected;
  // GoogleTest finds this by argument lookup and prints the case name in place of a raw dump of
  // the struct's bytes.
  friend void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }
};

class AskDocumentContextTest : public ::testing::TestWithParam<AskCase> {};

TEST_P(AskDocumentContextTest, SharesTheBudgetBetweenSections) {
  kiru::testing::TempDir dir;
  auto resume = db::open_resume_db(dir.path());
  ASSERT_TRUE(resume) << resume.error();
  const auto& c = GetParam();
  // Insert errors are passed out of the lambda so that the assertion below shows the database's
  // own text; a row lost silently would look like a wrong split.
  auto stored = (*resume)->with([&c](Connection& db) -> Result<void> {
    if (c.resume) {
      auto r = db.execute("INSERT INTO resume (id, fileName, content, updatedAt) VALUES (1, 'cv.pdf', ?1, 1)", *c.resume);
      if (!r) return Error{r.error()};
    }
    // The insert names no id, so rows are numbered as they arrive. The case that stores "b
    // (draft).txt" before "a.txt" relies on this to tell id order from name order.
    for (const auto& [name, content] : c.attachments) {
      auto r = db.execute("INSERT INTO context_attachments (fileName, content, updatedAt) VALUES (?1, ?2, 1)", name,
                          content);
      if (!r) return Error{r.error()};
    }
    return {};
  });
  ASSERT_TRUE(stored) << stored.error();

  auto answer = get_ask_document_context(**resume, c.max_characters);
  ASSERT_TRUE(answer) << answer.error();
  if (!c.expected) {
    EXPECT_TRUE(answer->is_null()) << answer->dump();
    return;
  }
  ASSERT_TRUE(answer->is_string());
  EXPECT_EQ(answer->get<std::string>(), *c.expected);
}

const std::string kCv = "User's CV/resume:\n";
// Adds 32 characters around the name: 37 for "a.pdf", 33 for "x". With the 18 of kCv and 2 for the
// blank line, that is the fixed cost the cases subtract.
std::string attachment_header(const std::string& name) { return "Additional context document (" + name + "):\n"; }

// With a cap of 100 and 57 fixed, 43 remain: a 10-character attachment is kept whole and its
// unused share goes to the résumé, 33. A cap of 60 leaves 3, one each and the odd one to the
// résumé. A cap of 50 is below the fixed cost, so both bodies vanish but the headers stay. A
// request for 30,000 is held to 24,000, which leaves 23,982 after the 18 of kCv.
INSTANTIATE_TEST_SUITE_P(
    Budgets, AskDocumentContextTest,
    ::testing::Values(
        AskCase{"NoDocuments", 24'000, std::nullopt, {}, std::nullopt},
        AskCase{"OnlyBlankDocuments", 24'000, " \n\t ", {{"a.pdf", "\u3000\n"}}, std::nullopt},
        // S = 18 + 37 + 2 = 57; 43 left: 21 and 21, then the last one to the résumé.
        AskCase{"LongResumeShortAttachment", 100, repeat("r", 500), {{"a.pdf", repeat("a", 30)}},
                kCv + repeat("r", 22) + "\n\n" + attachment_header("a.pdf") + repeat("a", 21)},
        AskCase{"BothFitWhole", 100, repeat("r", 10), {{"a.pdf", repeat("a", 30)}},
                kCv + repeat("r", 10) + "\n\n" + attachment_header("a.pdf") + repeat("a", 30)},
        AskCase{"ShortBodyLeavesTheRestToTheOther", 100, repeat("r", 50), {{"a.pdf", repeat("a", 10)}},
                kCv + repeat("r", 33) + "\n\n" + attachment_header("a.pdf") + repeat("a", 10)},
        AskCase{"BudgetSmallerThanTheSections", 60, repeat("r", 50), {{"a.pdf", repeat("a", 10)}},
                kCv + "rr\n\n" + attachment_header("a.pdf") + "a"},
        AskCase{"HeadersAloneExceedTheCap", 50, repeat("r", 500), {{"a.pdf", repeat("a", 30)}},
                kCv + "\n\n" + attachment_header("a.pdf")},
        AskCase{"ZeroKeepsTheHeader", 0, "Experience", {}, kCv},
        AskCase{"CapAt24000", 30'000, repeat("r", 30'000), {}, kCv + repeat("r", 23'982)},
        // 24,000 − (18 + 33 + 2) = 23,947: 11,973 each, the odd one to the earlier section.
        AskCase{"TwoLongDocuments", 24'000, repeat("r", 20'000), {{"x", repeat("a", 20'000)}},
                kCv + repeat("r", 11'974) + "\n\n" + attachment_header("x") + repeat("a", 11'973)},
        AskCase{"BlankResumeAndAttachmentsInIdOrder", 24'000, "   ",
                {{"b (draft).txt", "second"}, {"blank.txt", "\n"}, {"a.txt", "first"}},
                attachment_header("b (draft).txt") + "second\n\n" + attachment_header("a.txt") + "first"},
        // Headers and bodies are counted in characters: the header below has 47
        // (49 bytes), so 100 − (18 + 47 + 2) = 33 → 17 "é" (2 bytes each) and
        // 16 emoji (4 bytes each).
        AskCase{"MultiByteText", 100, repeat("é", 500), {{"résumé (v2).pdf", repeat("😀", 30)}},
                kCv + repeat("é", 17) + "\n\n" + attachment_header("résumé (v2).pdf") + repeat("😀", 16)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AskDocumentContextLengthTest, AnswersStayWithinTheCapInCharacters) {
  db::ResumeContextText documents{repeat("é", 500), {{"a.pdf", repeat("😀", 30)}}};
  // Pairs of cap and resulting length. The headers are never cut, so 50 still yields 57, and 58
  // adds one body character. At 24,001 everything fits: 57 + 500 + 30 = 587.
  const std::pair<std::uint64_t, std::size_t> lengths[] = {{100, 100}, {57, 57}, {58, 58}, {50, 57}, {24'001, 587}};
  for (const auto& [cap, length] : lengths) {
    auto text = build_ask_document_context(documents, cap);
    ASSERT_TRUE(text);
    EXPECT_EQ(count_chars(*text), length) << cap;
  }
}

}  // namespace
}  // namespace kiru::resume
