// Note lists go out written straight to text; that text is byte for byte the
// dump of the document the records used to be answered as.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/invocation.h"
#include "library/notes/note_record.h"
#include "support/notes_fixture.h"

namespace kiru::notes::testing {
namespace {

db::Note note(std::string id, std::string title, std::string content) {
  db::Note n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.content = std::move(content);
  n.note_type = "manual";
  n.status = "ready";
  n.created_at = 1'700'000'000'000;
  n.updated_at = 1'700'000'000'001;
  return n;
}

TEST(NoteText, AListWrittenAsTextIsTheDumpOfItsDocument) {
  std::vector<db::Note> rows;
  rows.push_back(note("plain", "Standup", "<p>notes</p>"));  // every optional null
  {
    db::Note full = note("full", "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD", "line\nbreak \"quoted\" \\ tab\t\x01");
    full.tags = "meeting,client";
    full.note_type = "automatic";
    full.status = "generating";
    full.transcript = "so \xE2\x80\x94 we agreed";
    full.duration = 1'800;
    full.favorite = true;
    full.archived = true;
    full.color = "#ff0000";
    full.type_label = "Interview";
    full.folder_id = "folder-1";
    full.qa = R"([{"q":"why?","a":"because"}])";
    full.created_at = -1;
    full.updated_at = 0;
    rows.push_back(full);
  }
  {
    // Bytes another tool wrote: cut sequences, stray continuations, overlongs.
    db::Note broken = note("broken", "A\xFF" "B", "\xE2\x82 half \xC0\xAF \x80\xBF end \xF0\x9F\x98");
    broken.tags = "\xED\xA0\x80";
    broken.transcript = "";
    broken.duration = 0;
    broken.qa = "\xC3";
    rows.push_back(broken);
  }

  EXPECT_EQ(db::to_json_text(rows), commands::answer_text(db::to_json(rows)));
  EXPECT_EQ(db::to_json_text({}), "[]");
}

class NoteTextStoreTest : public NotesFixture {};

// A row whose texts hold invalid UTF-8 is listed by every list command with
// U+FFFD in their place, the rest of the list untouched.
TEST_F(NoteTextStoreTest, ListsAnswerRowsWithInvalidUtf8Replaced) {
  const Json good = ok("create_note", {{"title", "good"}, {"content", "caf\xC3\xA9"}, {"createdAt", 2}});
  const Json bad = ok("create_note", {{"title", "bad"}, {"content", "x"}, {"createdAt", 1}});
  sql("UPDATE notes SET title = CAST(X'41FF42' AS TEXT), content = CAST(X'E282' AS TEXT) WHERE title = 'bad'");

  Json repaired = bad;
  repaired["title"] = "A\xEF\xBF\xBD" "B";
  repaired["content"] = "\xEF\xBF\xBD";
  const Json expected = Json::array({good, repaired});
  EXPECT_EQ(call("get_notes"), commands::testing::ok(expected));
  EXPECT_EQ(call("filter_notes", {{"noteType", "manual"}}), commands::testing::ok(expected));
  EXPECT_EQ(call("search_notes", {{"query", "B"}}), commands::testing::ok(Json::array({repaired})));
}

// The commands write straight from the rows: the same bytes as the records'
// path, and the same first column-type error.
TEST_F(NoteTextStoreTest, RowsWrittenInPlaceMatchTheRecordsPath) {
  ok("create_note", {{"title", "plain"}, {"content", "<p>x</p>"}, {"createdAt", 5}});
  ok("create_note", {{"title", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"content", "tab\t\"q\" \\ \x01 \x7F"},
                     {"tags", "a,b"}, {"noteType", "automatic"}, {"status", "generating"},
                     {"transcript", "so \xE2\x80\x94 we agreed"}, {"qa", "[]"}, {"duration", 90}, {"createdAt", 4}});
  ok("create_note", {{"title", "broken"}, {"content", "y"}, {"createdAt", 3}});
  sql("UPDATE notes SET content = CAST(X'E28220C0AF2080BF20F09F98' AS TEXT), tags = CAST(X'EDA080' AS TEXT), "
      "color = '', typeLabel = 'L', folderId = 'f', favorite = 1, archived = 7 WHERE title = 'broken'");

  auto both = [&](std::string_view query) {
    return notes_db_->with([query](db::sqlite::Connection& c) -> Result<std::pair<std::string, std::string>> {
      auto direct = c.prepare(query);
      auto records = c.prepare(query);
      if (!direct || !records) return error("prepare failed");
      auto text = db::write_notes_text(*direct);
      auto rows = db::read_notes(*records);
      if (!rows) return error("records: " + rows.error());
      if (!text) return error("direct: " + text.error());
      return std::pair{*text, commands::answer_text(db::to_json(*rows))};
    });
  };
  const std::string all = "SELECT " + std::string(db::kNoteColumns) + " FROM notes ORDER BY createdAt DESC";
  auto same = both(all);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->first, same->second);
  EXPECT_EQ(Json::parse(same->first).size(), 3u);

  // A stored value of the wrong type fails both ways with the same text.
  sql("UPDATE notes SET duration = 'long' WHERE title = 'plain'");
  auto wrong = notes_db_->with([&](db::sqlite::Connection& c) -> Result<std::pair<std::string, std::string>> {
    auto direct = c.prepare(all);
    auto records = c.prepare(all);
    if (!direct || !records) return error("prepare failed");
    auto text = db::write_notes_text(*direct);
    auto rows = db::read_notes(*records);
    if (text || rows) return error("a wrong type was read");
    return std::pair{text.error(), rows.error()};
  });
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->first, wrong->second);
  EXPECT_TRUE(call("get_notes").starts_with("error ")) << call("get_notes");
}

}  // namespace
}  // namespace kiru::notes::testing
