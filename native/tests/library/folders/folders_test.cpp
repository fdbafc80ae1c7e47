/*
 * Drives the folder commands through the fixture's ok() and call(), and compares both the answer
 * and the events that went out with it. take_events() hands over what was emitted since it was
 * last called, so the tests call it once after their setup and again after the step under test.
 * Stored rows are rewritten with sql() where a changed timestamp has to be told from an unchanged
 * one. After a refused or empty operation the lists are read again to show that nothing moved.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/notes_fixture.h"

namespace kiru::notes::testing {
namespace {

class FoldersTest : public NotesFixture {};

// Keeps the order of the answer, so comparing the result with a vector checks the sorting as well
// as the names.
std::vector<std::string> names_of(const Json& folders) {
  std::vector<std::string> names;
  for (const auto& folder : folders) names.push_back(folder["name"].get<std::string>());
  return names;
}

TEST_F(FoldersTest, CreateAnswersAndAnnouncesTheNewFolderAndListSortsNamesWithoutAsciiCase) {
  const std::int64_t before = now_ms();
  const Json cherry = ok("create_folder", {{"name", "cherry"}});
  EXPECT_EQ(cherry.size(), 4u);
  EXPECT_EQ(cherry.begin().key(), "id");
  EXPECT_EQ(cherry.dump().find("{\"id\":"), 0u);
  EXPECT_EQ(std::next(cherry.begin(), 1).key(), "name");
  EXPECT_EQ(std::next(cherry.begin(), 2).key(), "createdAt");
  EXPECT_EQ(std::next(cherry.begin(), 3).key(), "updatedAt");
  EXPECT_EQ(cherry["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(cherry["createdAt"], cherry["updatedAt"]);
  EXPECT_GE(cherry["createdAt"].get<std::int64_t>(), before);
  EXPECT_EQ(take_events(), (std::vector<Emitted>{{"folders:created", cherry}}));

  // By plain byte order "Banana" would come before "apple", since 'B' is 0x42 and 'a' is 0x61. The
  // empty name sorts first, and "Éclair" goes after "cherry" because its first UTF-8 byte, 0xC3,
  // is above the ASCII letters.
  for (const char* name : {"Éclair", "Banana", "apple", "", "Banana"}) ok("create_folder", {{"name", name}});
  const Json all = ok("list_folders");
  EXPECT_EQ(names_of(all), (std::vector<std::string>{"", "apple", "Banana", "Banana", "cherry", "Éclair"}));
  EXPECT_NE(all[2]["id"], all[3]["id"]);  // same name, two folders
  EXPECT_EQ(all[4], cherry);
}

TEST_F(FoldersTest, RenameMovesUpdatedAtOnlyAndUnknownIdsAnswerNoRows) {
  const Json folder = ok("create_folder", {{"name", "Drafts"}});
  // Both stamps go back to 10, so a rename that also touched createdAt would show and the move of
  // updatedAt cannot be hidden by a rename within the same millisecond.
  sql("UPDATE folders SET createdAt = 10, updatedAt = 10");
  take_events();

  const std::int64_t before = now_ms();
  const Json renamed = ok("rename_folder", {{"id", folder["id"]}, {"name", "Final"}});
  EXPECT_EQ(renamed["id"], folder["id"]);
  EXPECT_EQ(renamed["name"], "Final");
  EXPECT_EQ(renamed["createdAt"], 10);
  EXPECT_GE(renamed["updatedAt"].get<std::int64_t>(), before);
  EXPECT_EQ(take_events(), (std::vector<Emitted>{{"folders:updated", renamed}}));
  EXPECT_EQ(ok("list_folders"), Json::array({renamed}));

  // The unknown id gets as far as the lookup, while the next two calls are turned down for their
  // arguments. None of the three may emit an event or alter the renamed folder.
  EXPECT_EQ(call("rename_folder", {{"id", "missing"}, {"name", "x"}}), "error Query returned no rows");
  EXPECT_EQ(call("rename_folder", {{"id", folder["id"]}}),
            "error invalid args `name` for command `rename_folder`: command rename_folder missing required key name");
  EXPECT_EQ(call("create_folder", {{"name", nullptr}}),
            "error invalid args `name` for command `create_folder`: invalid type: null, expected a string");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(ok("list_folders"), Json::array({renamed}));
}

TEST_F(FoldersTest, DeleteUnfilesItsNotesWithoutTouchingTheirUpdatedAt) {
  const Json doomed = ok("create_folder", {{"name", "Doomed"}});
  const Json other = ok("create_folder", {{"name", "Other"}});
  // The notes are created unfiled and put into the folder by an update. Distinct createdAt values
  // 0 to 2, and 9 for the note elsewhere, keep the order of get_notes fixed for the comparison
  // below.
  for (int i = 0; i < 3; ++i) {
    const Json note = ok("create_note", {{"title", "in " + std::to_string(i)}, {"content", ""}, {"createdAt", i}});
    ok("update_note", {{"id", note["id"]}, {"folderId", doomed["id"]}});
  }
  const Json elsewhere = ok("create_note", {{"title", "elsewhere"}, {"content", ""}, {"createdAt", 9}});
  ok("update_note", {{"id", elsewhere["id"]}, {"folderId", other["id"]}});
  // With one known value in every row, a delete that bumped updatedAt on the notes it unfiles
  // would differ from the snapshot taken next.
  sql("UPDATE notes SET updatedAt = 42");
  const Json before = ok("get_notes");
  take_events();

  EXPECT_EQ(call("delete_folder", {{"id", doomed["id"]}}), "ok null");
  EXPECT_EQ(take_events(), (std::vector<Emitted>{{"folders:deleted", {{"id", doomed["id"]}}}}));

  // The expected list is the snapshot with folderId set to null on the three notes of the deleted
  // folder. The note filed under "Other" and each updatedAt of 42 must come back as they were.
  Json expected = before;
  for (auto& note : expected)
    if (note["folderId"] == doomed["id"]) note["folderId"] = nullptr;
  EXPECT_EQ(ok("get_notes"), expected);
  EXPECT_EQ(ok("list_folders"), Json::array({other}));

  // Nothing to delete: still announced, nothing else changes.
  EXPECT_EQ(call("delete_folder", {{"id", "missing"}}), "ok null");
  EXPECT_EQ(take_events(), (std::vector<Emitted>{{"folders:deleted", {{"id", "missing"}}}}));
  EXPECT_EQ(ok("get_notes"), expected);
}

}  // namespace
}  // namespace kiru::notes::testing
