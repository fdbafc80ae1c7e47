/*
 * Tests the note commands by name and arguments as a caller would send them, and compares answers,
 * emitted events and stored rows. create() seeds notes with chosen creation times, which fixes the
 * order of the lists. take_events() empties the record of events, so calling it after the setup
 * leaves just those of the step under test. The last two tests call the id generator and the clock
 * conversion directly, without a database.
 */
#include <regex>
#include <set>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/notes/notes_store.h"
#include "support/notes_fixture.h"

namespace kiru::notes::testing {
namespace {

// The order matters as well as the names: keys_of() returns the keys as they stand in the record,
// and the two vectors are compared element by element.
const std::vector<std::string> kNoteKeys = {"id",        "title",     "content",  "tags",     "noteType", "status",
                                            "transcript", "duration", "createdAt", "updatedAt", "favorite", "archived",
                                            "color",     "typeLabel", "folderId", "qa"};

// Gives the order of the answer because the Json type used here keeps its keys as they were
// inserted; with a type that sorts them a moved key would go unnoticed.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

std::vector<std::string> titles_of(const Json& notes) {
  std::vector<std::string> titles;
  for (const auto& note : notes) titles.push_back(note["title"].get<std::string>());
  return titles;
}

class NotesStoreTest : public NotesFixture {
 protected:
  // The title and the creation time override whatever extra holds, while content is filled with an
  // empty text just when extra has none, because create_note refuses a call without it.
  Json create(const std::string& title, std::int64_t created_at, Json extra = Json::object()) {
    extra["title"] = title;
    if (!extra.contains("content")) extra["content"] = "";
    extra["createdAt"] = created_at;
    return ok("create_note", std::move(extra));
  }
};

TEST_F(NotesStoreTest, CreateWithTitleAndContentOnlyAnswersTheWholeDefaultRecordAndAnnouncesIt) {
  // The clock is read on both sides of the call, so the creation time can be checked against a
  // range without a fixed clock.
  const std::int64_t before = now_ms();
  const Json note = ok("create_note", {{"title", "Standup"}, {"content", "<p>notes</p>"}});
  const std::int64_t after = now_ms();

  EXPECT_EQ(keys_of(note), kNoteKeys);
  // The third group must start with 4, the UUID version, and the fourth with 8, 9, a or b, the
  // variant.
  EXPECT_TRUE(std::regex_match(note["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << note["id"];
  EXPECT_EQ(note["title"], "Standup");
  EXPECT_EQ(note["content"], "<p>notes</p>");
  EXPECT_EQ(note["noteType"], "manual");
  EXPECT_EQ(note["status"], "ready");
  for (const char* key : {"tags", "transcript", "duration", "color", "typeLabel", "folderId", "qa"})
    EXPECT_TRUE(note[key].is_null()) << key;
  EXPECT_EQ(note["favorite"], false);
  EXPECT_EQ(note["archived"], false);
  // Without a createdAt argument both stamps must be the same value; two separate clock readings
  // could differ by a millisecond.
  EXPECT_EQ(note["createdAt"], note["updatedAt"]);
  EXPECT_GE(note["createdAt"].get<std::int64_t>(), before);
  EXPECT_LE(note["createdAt"].get<std::int64_t>(), after);

  EXPECT_EQ(take_events(), (std::vector<Emitted>{{"notes:created", note}}));
  // The record built in memory is the row as stored.
  EXPECT_EQ(ok("get_notes"), Json::array({note}));
}

TEST_F(NotesStoreTest, CreateStoresEveryGivenFieldAndTheEmptyTextsAsGiven) {
  const std::int64_t before = now_ms();
  // The empty noteType and status are stored as empty texts and not replaced by the defaults. The
  // given createdAt of 1,000 does not carry over to updatedAt, which is still the current time.
  const Json note = ok("create_note", {{"title", ""},
                                       {"content", "body"},
                                       {"tags", "work,urgent"},
                                       {"noteType", ""},
                                       {"status", ""},
                                       {"transcript", "hello"},
                                       {"qa", "[]"},
                                       {"duration", 95},
                                       {"createdAt", 1'000}});
  EXPECT_EQ(note["title"], "");
  EXPECT_EQ(note["tags"], "work,urgent");
  EXPECT_EQ(note["noteType"], "");
  EXPECT_EQ(note["status"], "");
  EXPECT_EQ(note["transcript"], "hello");
  EXPECT_EQ(note["qa"], "[]");
  EXPECT_EQ(note["duration"], 95);
  EXPECT_EQ(note["createdAt"], 1'000);
  EXPECT_GE(note["updatedAt"].get<std::int64_t>(), before);
  EXPECT_EQ(ok("get_notes"), Json::array({note}));

  // Null is "not given": the defaults apply.
  const Json defaulted = ok("create_note", {{"title", "t"}, {"content", "c"}, {"noteType", nullptr}, {"status", nullptr}});
  EXPECT_EQ(defaulted["noteType"], "manual");
  EXPECT_EQ(defaulted["status"], "ready");
  EXPECT_NE(defaulted["id"], note["id"]);
}

TEST_F(NotesStoreTest, RefusedArgumentsRunNothing) {
  struct Case {
    std::string command;
    Json args;
    std::string answer;
  };
  // Each row has one bad argument: a required key that is missing or null, or a value of the wrong
  // type. A duration of 1.5 is refused, not cut to 1.
  const std::vector<Case> cases = {
      {"create_note", {{"title", "t"}},
       "error invalid args `content` for command `create_note`: command create_note missing required key content"},
      {"create_note", {{"title", 5}, {"content", "c"}},
       "error invalid args `title` for command `create_note`: invalid type: integer `5`, expected a string"},
      {"create_note", {{"title", "t"}, {"content", "c"}, {"duration", 1.5}},
       "error invalid args `duration` for command `create_note`: invalid type: floating point `1.5`, expected i64"},
      {"update_note", {{"title", "t"}},
       "error invalid args `id` for command `update_note`: command update_note missing required key id"},
      {"update_note", {{"id", "x"}, {"favorite", "yes"}},
       "error invalid args `favorite` for command `update_note`: invalid type: string \"yes\", expected a boolean"},
      {"search_notes", Json::object(),
       "error invalid args `query` for command `search_notes`: command search_notes missing required key query"},
      {"filter_notes", {{"status", 1}},
       "error invalid args `status` for command `filter_notes`: invalid type: integer `1`, expected a string"},
      {"delete_note", {{"id", nullptr}},
       "error invalid args `id` for command `delete_note`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
  // Arguments are checked before the command runs: the refused creates left no note, and neither
  // the updates nor the delete announced anything.
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(ok("get_notes"), Json::array());
}

// Each case updates a fresh, fully filled note with `args` and expects the
// stored record to become the original with `changes` applied; updatedAt is
// always moved to now.
TEST_F(NotesStoreTest, UpdateRules) {
  // The args leave out the id, which is known once the note has been created. The changes name
  // just the fields that must differ afterwards, so an empty object means that the update keeps
  // them all.
  struct Case {
    std::string name;
    Json args;
    Json changes;
  };
  // Null means "not given" and keeps the old value. The empty text clears color, typeLabel and
  // folderId to null, but is stored as it is in title, tags and transcript. With the color red,
  // for example, "" leads to null while null leaves it red. Zero and false are real values and are
  // written.
  const std::vector<Case> cases = {
      {"only the id", Json::object(), Json::object()},
      {"color cleared by the empty text", {{"color", ""}}, {{"color", nullptr}}},
      {"color kept when null", {{"color", nullptr}}, Json::object()},
      {"color set", {{"color", "blue"}}, {{"color", "blue"}}},
      {"typeLabel cleared", {{"typeLabel", ""}}, {{"typeLabel", nullptr}}},
      {"folderId cleared", {{"folderId", ""}}, {{"folderId", nullptr}}},
      {"folderId set", {{"folderId", "f2"}}, {{"folderId", "f2"}}},
      {"empty title stored", {{"title", ""}}, {{"title", ""}}},
      {"empty tags stored, not cleared", {{"tags", ""}}, {{"tags", ""}}},
      {"null tags, transcript and duration kept",
       {{"tags", nullptr}, {"transcript", nullptr}, {"duration", nullptr}},
       Json::object()},
      {"every kept field given",
       {{"title", "T2"},
        {"content", "C2"},
        {"tags", "x"},
        {"status", "error"},
        {"transcript", ""},
        {"duration", 0},
        {"createdAt", 5},
        {"favorite", false},
        {"archived", false}},
       {{"title", "T2"},
        {"content", "C2"},
        {"tags", "x"},
        {"status", "error"},
        {"transcript", ""},
        {"duration", 0},
        {"createdAt", 5},
        {"favorite", false},
        {"archived", false}}},
      {"noteType and qa are not updatable", {{"noteType", "manual"}, {"qa", "changed"}}, Json::object()},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start values differ from what the cases send. The note is automatic, for instance, so
    // the case that sends "manual" would show if the type were updated after all.
    const Json created = create("Original", 2'000,
                                {{"content", "Body"},
                                 {"tags", "a,b"},
                                 {"noteType", "automatic"},
                                 {"status", "generating"},
                                 {"transcript", "words"},
                                 {"qa", "{\"q\":1}"},
                                 {"duration", 60}});
    const std::string id = created["id"];
    // Sets the fields that the create above did not, so that clearing a label or turning a flag
    // off has something to change.
    ok("update_note", {{"id", id}, {"color", "red"}, {"typeLabel", "Meeting"}, {"folderId", "f1"}, {"favorite", true},
                       {"archived", true}});
    sql("UPDATE notes SET updatedAt = 1");  // so "moved to now" is visible
    // The expected record starts from the row as stored after the sql() above, and index 0 is the
    // only note because each case ends by emptying the table.
    Json expected = ok("get_notes")[0];
    take_events();

    Json args = c.args;
    args["id"] = id;
    const std::int64_t before = now_ms();
    const Json updated = ok("update_note", args);

    // Applies the case's changes to the stored original, so a field that changed without being
    // listed fails the comparison.
    for (const auto& [key, value] : c.changes.items()) expected[key] = value;
    EXPECT_GE(updated["updatedAt"].get<std::int64_t>(), before);
    // The exact time cannot be known beforehand. It has just been checked against the lower bound,
    // so the answered value is taken over before the whole records are compared.
    expected["updatedAt"] = updated["updatedAt"];
    EXPECT_EQ(updated, expected);
    EXPECT_EQ(keys_of(updated), kNoteKeys);
    EXPECT_EQ(take_events(), (std::vector<Emitted>{{"notes:updated", updated}}));
    EXPECT_EQ(ok("get_notes")[0], updated);
    // Leaves an empty table for the next case, which reads its own note at index 0.
    sql("DELETE FROM notes");
  }
}

TEST_F(NotesStoreTest, UpdateOfAnUnknownIdAnswersNoRowsAndSendsNothing) {
  const Json note = create("Kept", 1'000);
  take_events();
  EXPECT_EQ(call("update_note", {{"id", "no-such-id"}, {"title", "x"}, {"color", "red"}}),
            "error Query returned no rows");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(ok("get_notes"), Json::array({note}));
}

TEST_F(NotesStoreTest, AnUpdateWhoseLaterWriteFailsLeavesTheNoteAsItWas) {
  const Json note = create("Before", 1'000);
  take_events();
  // The folder write is the last of an update's statements; make it fail.
  sql("CREATE TRIGGER refuse_folder BEFORE UPDATE OF folderId ON notes BEGIN SELECT RAISE(ABORT, 'folder refused'); END");
  // Title and color are written before the trigger refuses the folder. SQLite's ABORT takes back
  // just the failing statement, so the unchanged note below shows that the earlier writes were
  // rolled back along with it.
  EXPECT_EQ(call("update_note", {{"id", note["id"]}, {"title", "After"}, {"color", "red"}, {"folderId", "f-1"}}),
            "error folder refused");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(ok("get_notes"), Json::array({note}));
}

TEST_F(NotesStoreTest, DeleteAnnouncesTheGivenIdWhetherOrNotANoteHadIt) {
  const Json gone = create("Gone", 1'000);
  const Json kept = create("Kept", 2'000);
  ok("create_folder", {{"name", "Work"}});
  take_events();

  // An unknown id is not an error for a delete, unlike for an update: both calls answer the same,
  // and each is announced with the id it was given.
  EXPECT_EQ(call("delete_note", {{"id", gone["id"]}}), "ok null");
  EXPECT_EQ(call("delete_note", {{"id", "never-existed"}}), "ok null");
  EXPECT_EQ(take_events(), (std::vector<Emitted>{{"notes:deleted", {{"id", gone["id"]}}},
                                                 {"notes:deleted", {{"id", "never-existed"}}}}));
  EXPECT_EQ(ok("get_notes"), Json::array({kept}));
  EXPECT_EQ(ok("list_folders").size(), 1u);
}

TEST_F(NotesStoreTest, ListsAreNewestFirstAndFiltersCompareExactly) {
  // The notes are not created in time order, so a list that came back in insertion order would
  // fail the check.
  create("old manual", 1'000);
  create("new manual", 3'000);
  create("auto ready", 2'000, {{"noteType", "automatic"}});
  create("auto error", 4'000, {{"noteType", "automatic"}, {"status", "error"}});

  const Json all = ok("get_notes");
  EXPECT_EQ(titles_of(all), (std::vector<std::string>{"auto error", "new manual", "auto ready", "old manual"}));

  struct Case {
    Json args;
    std::vector<std::string> titles;
  };
  // A null filter is left out, but an empty one is compared like other text and matches no note
  // here. The comparison minds case, so "Manual" does not find "manual", and two filters must both
  // hold.
  const std::vector<Case> cases = {
      {{{"noteType", "automatic"}}, {"auto error", "auto ready"}},
      {{{"status", "ready"}}, {"new manual", "auto ready", "old manual"}},
      {{{"noteType", "automatic"}, {"status", "ready"}}, {"auto ready"}},
      {{{"noteType", ""}}, {}},
      {{{"noteType", "Manual"}}, {}},
      {{{"noteType", nullptr}, {"status", "error"}}, {"auto error"}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles_of(ok("filter_notes", c.args)), c.titles) << c.args.dump();
  // With no arguments the filter lists the same notes in the same order as get_notes.
  EXPECT_EQ(ok("filter_notes"), all);
}

TEST_F(NotesStoreTest, SearchMatchesTitleContentOrTranscriptWithTheQueryAsALikePattern) {
  create("Apple pie", 1'000, {{"content", "<b>bake</b> at 180"}});
  create("Groceries", 2'000, {{"content", "milk, eggs"}, {"transcript", "remember the APPLES"}});
  // The word stands in the tags and qa of this note and not in its title, content or transcript,
  // so a search for "apple" must pass it by.
  create("Tagged", 3'000, {{"content", "nothing"}, {"tags", "apple"}, {"qa", "apple"}});
  create("Progress 100%", 4'000, {{"content", "half_done"}});
  create("O'Brien; meeting", 5'000, {{"content", "Élan"}});

  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // The query is matched anywhere in the text, with its own % and _ acting as wildcards. "a%e"
  // finds "Progress 100%" through its content, where half_done has an a and later an e.
  // "half__done" asks for two characters between the words, where there is one, and finds nothing.
  // "apple" finds "APPLES" because ASCII case is ignored.
  const std::vector<Case> cases = {
      {"", {"O'Brien; meeting", "Progress 100%", "Tagged", "Groceries", "Apple pie"}},
      {"apple", {"Groceries", "Apple pie"}},  // tags and qa are not searched
      {"<b>", {"Apple pie"}},                 // markup is part of the content
      {"a%e", {"Progress 100%", "Tagged", "Groceries", "Apple pie"}},  // % spans any run
      {"half_done", {"Progress 100%"}},
      {"half__done", {}},
      {"b_ke", {"Apple pie"}},  // _ is exactly one character
      {"100%", {"Progress 100%"}},
      {"O'Brien", {"O'Brien; meeting"}},
      {"; meeting", {"O'Brien; meeting"}},
      {"élan", {}},  // only ASCII letters match either case
      {"Élan", {"O'Brien; meeting"}},
      {"'; DROP TABLE notes; --", {}},
      {"%' OR 1=1 --", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles_of(ok("search_notes", {{"query", c.query}})), c.titles) << c.query;
  // The queries that hold quotes and SQL were matched as plain text: the table and its five notes
  // are still there.
  EXPECT_EQ(ok("get_notes").size(), 5u);
}

TEST_F(NotesStoreTest, AnUnreadableRowFailsTheWholeListAndABrokenLockEveryCommand) {
  create("fine", 1'000);
  create("broken", 2'000);
  // X'00' is a blob, and SQLite keeps it as one even in a text column, so the title can no longer
  // be read as text.
  sql("UPDATE notes SET title = X'00' WHERE title = 'broken'");
  // The readable note is not answered on its own: one bad row turns the whole list into an error.
  // The index counts from zero, so the title, second after the id, is 1.
  EXPECT_EQ(call("get_notes"), "error Invalid column type Blob at index: 1, name: title");
  EXPECT_EQ(call("search_notes", {{"query", ""}}), "error Invalid column type Blob at index: 1, name: title");
  // Drops the events of the two creates, so the last check speaks for the commands run on the
  // broken lock alone.
  take_events();

  EXPECT_THROW((void)notes_db_->with([](db::sqlite::Connection&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  // The arguments are complete and of the right types, so each command gets past the argument
  // check and fails at the lock.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"get_notes", Json::object()},
           {"create_note", {{"title", "t"}, {"content", "c"}}},
           {"update_note", {{"id", "x"}}},
           {"delete_note", {{"id", "x"}}},
           {"list_folders", Json::object()},
           {"delete_folder", {{"id", "x"}}}})
    EXPECT_EQ(call(name, args), "error poisoned lock: another task failed inside") << name;
  EXPECT_TRUE(take_events().empty());
}

TEST(NoteIds, AreVersionFourUuidsThatDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1'000; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(id->size(), 36u);
    // In the 8-4-4-4-12 layout the third group starts at index 8 + 1 + 4 + 1 = 14, and the fourth
    // at 14 + 4 + 1 = 19.
    ASSERT_EQ((*id)[14], '4');
    ASSERT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so it reaches 1,000 entries just when no id came up twice.
  EXPECT_EQ(seen.size(), 1'000u);
}

TEST(NoteClock, ReadsWholeMillisecondsAndRefusesTimesBefore1970) {
  using namespace std::chrono;
  // 3 s and 999,999 µs are 3,999.999 ms; the fraction is cut off, where rounding would give 4,000.
  EXPECT_EQ(*unix_millis(system_clock::time_point(seconds(3) + microseconds(999'999))), 3'999);
  // The epoch itself is still accepted and gives 0; one millisecond earlier is refused.
  EXPECT_EQ(*unix_millis(system_clock::time_point()), 0);
  auto before = unix_millis(system_clock::time_point(-milliseconds(1)));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "second time provided was later than self");
}

}  // namespace
}  // namespace kiru::notes::testing
