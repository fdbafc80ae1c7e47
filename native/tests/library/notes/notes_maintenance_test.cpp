/*
 * Calls the clear, list and cleanup functions directly on a real notes database in a temporary
 * directory, without going through the command dispatcher. Each test gets a newly opened database,
 * fills it with add_note() or sql(), and passes recorder() so that the events land in emitted_.
 * Rows are read back to see what was really deleted. Errors come back as values, and their text is
 * compared word for word.
 */
#include "library/notes/notes_maintenance.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_files.h"
#include "library/notes/note_record.h"

namespace kiru::commands {
namespace {

using db::sqlite::Connection;
using Json = nlohmann::json;

// As sent: the payload keeps the key order it went out with.
struct Emitted {
  std::string event;
  kiru::Json payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

class NotesMaintenanceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use notes_ without
  // checking it.
  void SetUp() override {
    auto notes = db::open_notes_db(dir_.path());
    ASSERT_TRUE(notes) << notes.error();
    notes_ = std::move(*notes);
  }

  // The one bound time ?4 fills both createdAt and updatedAt. The status is not given and comes
  // from the table's default, which the full-record test below sees as "ready".
  void add_note(const std::string& id, std::int64_t created_at, std::string_view type = db::kManualNoteType) {
    auto added = notes_->with([&](Connection& db) {
      return db.execute("INSERT INTO notes (id, title, content, noteType, createdAt, updatedAt) VALUES (?1, ?2, '', ?3, ?4, ?4)",
                        id, "Note " + id, type, created_at);
    });
    // Stops both on a database error and on an insert that changed no row. The error text is asked
    // for just when there is one.
    ASSERT_TRUE(added && *added) << (added ? "" : added.error());
  }

  // Oldest first, the reverse of the order in which the listing functions answer.
  std::vector<std::string> note_ids() {
    auto ids = notes_->with([](Connection& db) {
      std::vector<std::string> out;
      auto statement = db.prepare("SELECT id FROM notes ORDER BY createdAt");
      while (statement && *statement->step()) out.push_back(statement->column_text(0));
      return out;
    });
    // A fatal assertion cannot be used in a function that returns a value, so a failure is noted
    // here and an empty list is handed back.
    EXPECT_TRUE(ids) << ids.error();
    return ids ? *ids : std::vector<std::string>{};
  }

  void sql(std::string_view statement) {
    auto done = notes_->with([statement](Connection& db) { return db.exec(statement); });
    ASSERT_TRUE(done) << done.error();
  }

  // The emitter captures this and must not outlive the fixture. The event name arrives as a view
  // and is copied into a string, because it is compared after the call has returned.
  EventEmitter recorder() {
    return [this](std::string_view event, const kiru::Json& payload) {
      emitted_.push_back({std::string(event), payload});
    };
  }

  // The lock of a handle whose holder failed half-way.
  template <class Handle>
  static void poison(Handle& handle) {
    // The exception has to pass out of with() to the caller, and later calls on the same handle
    // then answer the lock text. The lambda names int as its return type because it has no return
    // statement to deduce one from.
    EXPECT_THROW((void)handle.with([](Connection&) -> int { throw std::runtime_error("failed inside"); }),
                 std::runtime_error);
  }

  // Declared before the database handle: members are destroyed in reverse order, so the fixture
  // lets go of the database before the directory goes.
  kiru::testing::TempDir dir_;
  std::shared_ptr<db::NotesDb> notes_;
  std::vector<Emitted> emitted_;
};

TEST_F(NotesMaintenanceTest, ClearAllNotesDeletesNotesOnlyAndAlwaysAnnouncesIt) {
  add_note("a", 1);
  add_note("b", 2, db::kAutomaticNoteType);
  sql("INSERT INTO folders (id, name, createdAt, updatedAt) VALUES ('f1', 'Work', 1, 1)");

  auto cleared = clear_all_notes(*notes_, recorder());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE(cleared->is_null());
  EXPECT_TRUE(note_ids().empty());
  // The delete counts the folders that are left: 1 means the folder row survived the clearing of
  // the notes.
  auto folders = notes_->with([](Connection& db) { return db.execute("DELETE FROM folders"); });
  EXPECT_EQ(*folders, 1);

  // The table is already empty, yet a second event is expected. emitted_ was not reset in between,
  // so it holds both.
  auto again = clear_all_notes(*notes_, recorder());
  ASSERT_TRUE(again);
  EXPECT_EQ(emitted_, (std::vector<Emitted>{{"notes:cleared", Json::object()}, {"notes:cleared", Json::object()}}));
  EXPECT_EQ(emitted_[0].payload.dump(), "{}");
}

TEST_F(NotesMaintenanceTest, ListsNotesOfOneTypeNewestFirstAsFullRecords) {
  // The automatic note's time lies between those of the two manual ones, so a listing that ignored
  // the type would return three rows with it in the middle.
  add_note("m-old", 1'000);
  add_note("m-new", 2'000);
  add_note("auto", 1'500, db::kAutomaticNoteType);
  // Fills the columns that add_note() leaves out. The 7 in archived must come back as true, so a
  // flag counts as set for a value other than 1 as well.
  sql("UPDATE notes SET tags = 'a,b', status = 'generating', transcript = 'hello', duration = 42, updatedAt = 3000, "
      "favorite = 1, archived = 7, color = 'blue', typeLabel = 'Meeting', folderId = 'f1', qa = '[]' WHERE id = 'auto'");

  auto manual = get_manual_notes(*notes_);
  ASSERT_TRUE(manual) << manual.error();
  ASSERT_EQ(manual->size(), 2u);
  EXPECT_EQ((*manual)[0]["id"], "m-new");
  EXPECT_EQ((*manual)[1]["id"], "m-old");
  // Comparing the dumped text also pins the key order and the rule that unset fields are written
  // as null rather than left out.
  EXPECT_EQ((*manual)[1].dump(),
            R"({"id":"m-old","title":"Note m-old","content":"","tags":null,"noteType":"manual","status":"ready",)"
            R"("transcript":null,"duration":null,"createdAt":1000,"updatedAt":1000,"favorite":false,"archived":false,)"
            R"("color":null,"typeLabel":null,"folderId":null,"qa":null})");

  auto automatic = get_automatic_notes(*notes_);
  ASSERT_TRUE(automatic) << automatic.error();
  EXPECT_EQ(automatic->dump(),
            R"([{"id":"auto","title":"Note auto","content":"","tags":"a,b","noteType":"automatic","status":"generating",)"
            R"("transcript":"hello","duration":42,"createdAt":1500,"updatedAt":3000,"favorite":true,"archived":true,)"
            R"("color":"blue","typeLabel":"Meeting","folderId":"f1","qa":"[]"}])");

  // An empty emitter is accepted: the clear succeeds with nobody listening. Both lists then answer
  // an empty array, not null.
  ASSERT_TRUE(clear_all_notes(*notes_, {}));
  EXPECT_EQ(get_manual_notes(*notes_)->dump(), "[]");
  EXPECT_EQ(get_automatic_notes(*notes_)->dump(), "[]");
}

TEST_F(NotesMaintenanceTest, CleanupDeletesNotesCreatedStrictlyBeforeTheCutoff) {
  using namespace std::chrono;
  // A fixed clock makes the cut-off exact: 30 days are 2,592,000,000 ms, so cutoff30 is
  // 1,697,408,000,123. One note sits right on it and another one millisecond before.
  const std::int64_t now_ms = 1'700'000'000'123;
  const system_clock::time_point now{milliseconds(now_ms)};
  const std::int64_t day = 86'400'000;
  const std::int64_t cutoff30 = now_ms - 30 * day;
  add_note("31-days", now_ms - 31 * day);
  add_note("before-cutoff", cutoff30 - 1, db::kAutomaticNoteType);
  add_note("at-cutoff", cutoff30);
  add_note("29-days", now_ms - 29 * day);
  // Being a favorite, archived or filed in a folder does not spare an old note: this one is among
  // the two that the 30-day case removes.
  sql("UPDATE notes SET favorite = 1, archived = 1, folderId = 'f' WHERE id = '31-days'");

  // One cleanup call with the count it answers, whether it emits an event, and the ids left
  // afterwards, oldest first.
  struct Case {
    std::int64_t days;
    std::int64_t count;
    bool emits;
    std::vector<std::string> left;
  };
  // The cases share one database and run in order, so each starts from what the one before left.
  // Zero and negative days mean no cleanup and no event, while 40 days finds nothing to delete but
  // still announces a count of 0. The 30-day case removes two notes, and the last case removes the
  // two that remain, which are 30 and 29 days old.
  const Case cases[] = {
      {0, 0, false, {"31-days", "before-cutoff", "at-cutoff", "29-days"}},
      {-5, 0, false, {"31-days", "before-cutoff", "at-cutoff", "29-days"}},
      {40, 0, true, {"31-days", "before-cutoff", "at-cutoff", "29-days"}},
      // Too many days to represent: the cut-off saturates and nothing goes.
      {std::numeric_limits<std::int64_t>::max(), 0, true, {"31-days", "before-cutoff", "at-cutoff", "29-days"}},
      {30, 2, true, {"at-cutoff", "29-days"}},
      {1, 2, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    // The events pile up across cases, so each one starts with an empty list.
    emitted_.clear();
    auto removed = cleanup_old_notes(*notes_, c.days, recorder(), now);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, Json(c.count));
    EXPECT_EQ(note_ids(), c.left);
    if (c.emits)
      EXPECT_EQ(emitted_, (std::vector<Emitted>{{"notes:cleanup", Json{{"count", c.count}}}}));
    else
      EXPECT_TRUE(emitted_.empty());
  }
}

TEST_F(NotesMaintenanceTest, CleanupReadsTheSystemClockAndRefusesOneBefore1970) {
  // A note from 1970 is older than a one-day cut-off by the real clock, and one dated a day ahead
  // is newer, so the outcome does not depend on when the test runs.
  add_note("epoch", 0);
  add_note("tomorrow", std::chrono::duration_cast<std::chrono::milliseconds>(
                           (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
                           .count());

  const std::chrono::system_clock::time_point before_1970{std::chrono::milliseconds(-1)};
  // One millisecond before the epoch is refused with an error before anything is deleted or
  // announced, so both notes are still there for the second call.
  auto refused = cleanup_old_notes(*notes_, 1, recorder(), before_1970);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "second time provided was later than self");
  EXPECT_EQ(note_ids().size(), 2u);
  EXPECT_TRUE(emitted_.empty());

  // No time is passed here, so the cut-off comes from the system clock.
  auto removed = cleanup_old_notes(*notes_, 1, recorder());
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(note_ids(), std::vector<std::string>{"tomorrow"});
}

TEST_F(NotesMaintenanceTest, DatabaseErrorsAnswerTheDatabasesTextAndEmitNothing) {
  sql("DROP TABLE notes");
  const std::string missing = "no such table: notes";
  EXPECT_EQ(clear_all_notes(*notes_, recorder()).error(), missing);
  EXPECT_EQ(get_manual_notes(*notes_).error(), missing);
  EXPECT_EQ(get_automatic_notes(*notes_).error(), missing);
  // The number of days has to be positive to reach the database, since 0 is answered without
  // touching it.
  EXPECT_EQ(cleanup_old_notes(*notes_, 3, recorder()).error(), missing);
  EXPECT_TRUE(emitted_.empty());

  // A row whose values do not fit the record is refused, not guessed at.
  sql("CREATE TABLE notes (id, title, content, tags, noteType, status, transcript, duration, createdAt, updatedAt, "
      "favorite, archived, color, typeLabel, folderId, qa)");
  // The text 'soon' is stored in createdAt, where the record needs an integer. The index in the
  // error counts from zero: id is 0, so createdAt, the ninth column, is 8.
  sql("INSERT INTO notes VALUES ('x', 't', 'c', NULL, 'manual', 'ready', NULL, NULL, 'soon', 1, 0, 0, NULL, NULL, "
      "NULL, NULL)");
  EXPECT_EQ(get_manual_notes(*notes_).error(), "Invalid column type Text at index: 8, name: createdAt");
}

TEST_F(NotesMaintenanceTest, PoisonedLocksAnswerTheLockTextAndTouchNothing) {
  add_note("a", 1);
  poison(*notes_);
  const std::string poisoned(kiru::kPoisonedLock);
  // Spells the text out once, so that a change to the constant is noticed here and not just
  // carried along by the checks below.
  EXPECT_EQ(poisoned, "poisoned lock: another task failed inside");
  EXPECT_EQ(clear_all_notes(*notes_, recorder()).error(), poisoned);
  EXPECT_EQ(get_manual_notes(*notes_).error(), poisoned);
  EXPECT_EQ(get_automatic_notes(*notes_).error(), poisoned);
  EXPECT_EQ(cleanup_old_notes(*notes_, 1, recorder()).error(), poisoned);
  // "Never" answers before any lock is taken.
  EXPECT_EQ(*cleanup_old_notes(*notes_, 0, recorder()), 0);
  EXPECT_TRUE(emitted_.empty());

  // The poisoned handle refuses to run a query, so the row is counted through a second connection
  // to the same file.
  auto file = Connection::open(dir_ / db::kNotesFile);
  ASSERT_TRUE(file);
  auto count = file->prepare("SELECT COUNT(*) FROM notes");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->column_int64(0), 1);
}

}  // namespace
}  // namespace kiru::commands
