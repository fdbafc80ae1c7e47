/*
 * Runs eight threads of create, update, delete and search commands against one database, then
 * compares the stored notes with the records the commands answered. Each thread writes to its own
 * Outcome, so the bookkeeping needs no lock, and the main thread reads it after joining them all.
 * Failures inside the threads are kept as text and turned into test failures afterwards.
 */
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/notes_fixture.h"

namespace kiru::notes::testing {
namespace {

class NotesConcurrencyTest : public NotesFixture {
 protected:
  // Through the dispatcher from any thread (sync rows answer on the caller's).
  std::string call_here(const std::string& name, Json args) {
    commands::testing::Answer answer;
    commands::route(kTable, host_.host(), kiru::commands::Invocation{name, std::move(args), "main"}, answer.responder());
    return answer.text();
  }
};

// Eight writers at once: every committed create and update is there in full
// afterwards, every delete is gone, and nobody is told the database is busy.
TEST_F(NotesConcurrencyTest, EightWritersKeepEveryCommittedRecord) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  struct Outcome {
    std::map<std::string, Json> kept;  // id -> last answered record
    std::vector<std::string> deleted;
    std::vector<std::string> failures;
  };
  // Sized before the threads start, because each thread holds a reference to its element and a
  // growing vector would move them.
  std::vector<Outcome> outcomes(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied, since the loop goes on changing t while the thread runs.
    threads.emplace_back([this, t, &outcome = outcomes[t]] {
      // A refused command is recorded and becomes a null Json, which the round checks before it
      // goes on. A delete that succeeds answers "ok null" and so gives null too, but its result is
      // not looked at.
      const auto expect_ok = [&](const std::string& answer) -> Json {
        if (!answer.starts_with("ok ")) {
          outcome.failures.push_back(answer);
          return Json();
        }
        return Json::parse(answer.substr(3));
      };
      for (int i = 0; i < kRounds; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        Json note = expect_ok(call_here("create_note", {{"title", "note " + tag},
                                                        {"content", std::string(2'000, 'x')},
                                                        {"createdAt", t * 1'000 + i}}));
        if (note.is_null()) continue;
        const std::string id = note["id"];
        note = expect_ok(call_here("update_note", {{"id", id}, {"title", "edited " + tag}, {"favorite", i % 2 == 0},
                                                   {"color", "c" + tag}}));
        if (note.is_null()) continue;
        // Rounds 0, 3, up to 39 delete their note: 14 of the 40. The other 26 keep the record the
        // update answered, so a lost update would show in the final comparison.
        if (i % 3 == 0) {
          expect_ok(call_here("delete_note", {{"id", id}}));
          outcome.deleted.push_back(id);
        } else {
          outcome.kept[id] = note;
        }
        expect_ok(call_here("search_notes", {{"query", "edited"}}));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, Json> expected;
  for (const auto& outcome : outcomes) {
    // The streamed message is evaluated just when the expectation fails, so front() is not reached
    // on an empty vector.
    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front();
    for (const auto& answer : outcome.failures) EXPECT_EQ(answer.find("database is locked"), std::string::npos);
    expected.insert(outcome.kept.begin(), outcome.kept.end());
  }
  std::map<std::string, Json> stored;
  for (const auto& note : ok("get_notes")) stored[note["id"].get<std::string>()] = note;
  // (40 + 2) / 3 is 14 deletes per thread, rounded up because round 0 deletes too; that leaves 26
  // notes each, 8 * 26 = 208 in all.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kThreads * (kRounds - (kRounds + 2) / 3)));
  EXPECT_EQ(stored, expected);

  // One event per write, each whole.
  std::size_t created = 0, updated = 0, deleted = 0;
  for (const auto& event : take_events()) {
    if (event.event == "notes:created") ++created;
    if (event.event == "notes:updated") ++updated;
    if (event.event == "notes:deleted") ++deleted;
  }
  // 8 * 40 = 320 creates and as many updates; the deletes come to 8 * 14 = 112.
  EXPECT_EQ(created, static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(updated, created);
  EXPECT_EQ(deleted, static_cast<std::size_t>(kThreads * ((kRounds + 2) / 3)));
}

}  // namespace
}  // namespace kiru::notes::testing
