// Searches of one or two characters, answered from the index of each note's
// characters and pairs, against SQLite's own LIKE over the same file: the
// answers must be the scan's, for odd texts and after every kind of write.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/notes/notes_db.h"
#include "library/notes/short_search.h"
#include "support/notes_fixture.h"

namespace kiru::notes::testing {
namespace {

using Ids = std::vector<std::string>;

// The scan the index stands in for, run by SQLite itself.
constexpr std::string_view kLikeScan =
    "SELECT id FROM notes WHERE title LIKE ?1 ESCAPE '\\' OR content LIKE ?1 ESCAPE '\\' "
    "OR transcript LIKE ?1 ESCAPE '\\' OR tags LIKE ?1 ESCAPE '\\' ORDER BY createdAt DESC";

std::string like_pattern(std::string_view query) {
  std::string pattern = "%";
  for (const char c : query) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

class ShortSearchTest : public NotesFixture {
 protected:
  Ids search(const std::string& query) { return searched(query); }

  Ids scanned(const std::string& query) { return column_texts(kLikeScan, like_pattern(query)); }

  // A note written by SQL, so its texts may hold what the commands never
  // write (a NUL, bytes that are not UTF-8, a number); each argument is an
  // SQL expression.
  void insert(const std::string& id, std::int64_t created_at, const std::string& title, const std::string& content,
              const std::string& transcript = "NULL", const std::string& tags = "NULL") {
    sql("INSERT INTO notes (id, title, content, transcript, tags, createdAt, updatedAt) VALUES ('" + id + "', " +
        title + ", " + content + ", " + transcript + ", " + tags + ", " + std::to_string(created_at) + ", 0)");
  }

  // Every one- and two-character query made of the characters in `alphabet`
  // (each a UTF-8 text) answers what the scan answers.
  void expect_scan_answers(const std::vector<std::string>& alphabet) {
    for (const auto& a : alphabet) {
      EXPECT_EQ(search(a), scanned(a)) << "query: " << a;
      for (const auto& b : alphabet) EXPECT_EQ(search(a + b), scanned(a + b)) << "query: " << a + b;
    }
  }

  void write_library() {
    insert("plain", 9, "'Roadmap review'", "'<p>Budget Q3</p>'", "NULL", "'Work,q3'");
    insert("accents", 8, "'Été'", "'<p>naïve ÉCOLE</p>'", "'USER: ça va'");
    insert("specials", 7, "'50% done'", "'snake_case a\\b'", "NULL", "'%_'");
    // "ab" only across title | content | transcript | tags: no pair of them.
    insert("boundary", 6, "'xa'", "'bx'", "'ya'", "'bz'");
    // LIKE reads a text only up to its first NUL.
    insert("nul", 5, "'kept' || char(0) || 'qj'", "''", "'vw' || char(0) || 'hidden'");
    // Bytes that are not UTF-8: a stray continuation byte, a lead byte
    // without its continuation, an overlong form, a lone surrogate.
    insert("bytes", 4, "CAST(x'6d80' AS TEXT)", "CAST(x'c36d' AS TEXT)", "CAST(x'c0af' AS TEXT)",
           "CAST(x'eda080' AS TEXT)");
    // A number is read as its text; a blob as LIKE reads it (in some builds
    // of SQLite, never a match).
    insert("typed", 3, "''", "''", "42", "x'7a7a'");
    insert("wide", 2, "'日本語'", "'<p>😀 emoji</p>'");
    insert("empty", 1, "''", "''");
  }
};

TEST_F(ShortSearchTest, AnswersWhatTheScanAnswers) {
  write_library();
  struct Case {
    std::string query;
    Ids ids;
  };
  // What LIKE means, spelled out: ASCII letters either case, nothing else
  // folded, % _ \ literal, no pair across two texts, nothing after a NUL.
  const std::vector<Case> cases = {
      {"R", {"plain", "accents"}},
      {"q3", {"plain"}},
      {"é", {"accents"}},
      {"É", {"accents"}},
      {"éc", {}},                   // "ÉC" is not "éc": only ASCII folds
      {"Éc", {"accents"}},
      {"%", {"specials"}},
      {"0%", {"specials"}},
      {"_", {"specials"}},
      {"%_", {"specials"}},
      {"\\", {"specials"}},
      {"\\b", {"specials"}},
      {"ab", {}},
      {"xa", {"boundary"}},
      {"pt", {"nul"}},
      {"qj", {}},
      {"vw", {"nul"}},
      {"hi", {}},
      {"42", {"typed"}},
      {"4", {"typed"}},
      {"本語", {"wide"}},
      {"😀", {"wide"}},
      {"😀 ", {"wide"}},
      {"�", {"bytes"}},             // what malformed bytes read as
  };
  for (const auto& [query, ids] : cases) {
    EXPECT_EQ(search(query), ids) << "query: " << query;
    EXPECT_EQ(search(query), scanned(query)) << "query: " << query;
  }
  // Answered by the index, not by the scan it falls back to.
  auto indexed = notes_db_->with([this](db::sqlite::Connection&) { return notes_db_->short_search().bytes(); });
  ASSERT_TRUE(indexed) << indexed.error();
  EXPECT_GT(*indexed, 0u);
  expect_scan_answers({"a", "B", "x", "y", "m", "%", "_", "\\", "é", "É", "ç", "0", "4", " ", "<", "日", "😀", "�",
                       "\x7f", "v", "q"});
}

TEST_F(ShortSearchTest, FollowsEveryWriteOfItsOwnConnectionAndOfOthers) {
  write_library();
  const std::vector<std::string> alphabet = {"a", "b", "x", "q", "z", "é", "3"};
  expect_scan_answers(alphabet);  // built

  const std::string made = ok("create_note", {{"title", "zq"}, {"content", "<p>é3</p>"}, {"createdAt", 10}})["id"];
  expect_scan_answers(alphabet);
  ok("update_note", {{"id", made}, {"content", "<p>ab</p>"}, {"tags", "x3"}});
  expect_scan_answers(alphabet);
  ok("update_note", {{"id", "plain"}, {"transcript", "bq"}});
  expect_scan_answers(alphabet);
  ok("delete_note", {{"id", "boundary"}});
  expect_scan_answers(alphabet);

  // Written by SQL on the same connection, the newest rowid taken again by
  // another note, and a change rolled back.
  sql("UPDATE notes SET title = 'qz' WHERE id = 'accents'");
  sql("DELETE FROM notes WHERE id = '" + made + "'");
  insert("again", 11, "'ébx'", "'aq'");
  sql("BEGIN; UPDATE notes SET content = 'zzzz' WHERE id = 'plain'; ROLLBACK;");
  expect_scan_answers(alphabet);

  // Another connection's commit.
  {
    auto other = db::sqlite::Connection::open(dir_.path() / std::string(db::kNotesFile));
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->exec("UPDATE notes SET content = 'é3x' WHERE id = 'empty'; DELETE FROM notes WHERE id = 'wide'"));
  }
  expect_scan_answers(alphabet);

  ok("clear_all_notes");
  expect_scan_answers(alphabet);
  EXPECT_EQ(search("a"), Ids{});
}

TEST(ShortQuery, TakesOneOrTwoCharactersAsLikeReadsThem) {
  struct Case {
    std::string query;
    std::optional<ShortQuery> read;
  };
  const std::vector<Case> cases = {
      {"a", ShortQuery{'a', 0}},
      {"Ab", ShortQuery{'a', 'b'}},
      {"é", ShortQuery{0xE9, 0}},
      {"ÉA", ShortQuery{0xC9, 'a'}},
      {"😀", ShortQuery{0x1F600, 0}},
      {"\xc3", ShortQuery{0xFFFD, 0}},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {std::string("a\0", 2), std::nullopt},  // LIKE's pattern would end at the NUL
  };
  for (const auto& [query, read] : cases) {
    const auto got = short_query(query);
    ASSERT_EQ(got.has_value(), read.has_value()) << query;
    if (!got) continue;
    EXPECT_EQ(got->first, read->first) << query;
    EXPECT_EQ(got->second, read->second) << query;
  }
}

}  // namespace
}  // namespace kiru::notes::testing
