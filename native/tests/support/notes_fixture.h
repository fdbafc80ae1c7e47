#pragma once
// The notes and folder commands through the dispatcher, against a real
// "notes.db" in a temporary folder, with every change event recorded.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/temp_files.h"
#include "app/databases.h"
#include "library/folders/folders_commands.h"
#include "library/notes/ids_and_time.h"
#include "library/notes/notes_commands.h"

namespace kiru::notes::testing {

using commands::testing::Json;

inline constinit const auto kTable = commands::make_table_from(notes_commands(), folders::folders_commands());

struct Emitted {
  std::string event;
  Json payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Emitted& e) { return out << e.event << " " << e.payload.dump(); }
};

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class NotesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto databases = db::bootstrap_databases(dir_.path());
    ASSERT_TRUE(databases) << databases.error();
    notes_db_ = databases->notes;
    host_.registry.manage(notes_db_);
    host_.registry.manage(std::make_shared<EventSink>(EventSink{[this](std::string_view event, const Json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({std::string(event), payload});
    }}));
  }

  // The whole answer: "ok <json>" or "error <text>".
  std::string call(const std::string& name, Json args = Json::object()) {
    return host_.call(kTable, name, std::move(args));
  }

  // The answer's JSON, keys in the order they were written; fails the test
  // on an error answer.
  Json ok(const std::string& name, Json args = Json::object()) {
    const std::string answer = call(name, std::move(args));
    EXPECT_TRUE(answer.starts_with("ok ")) << name << ": " << answer;
    if (!answer.starts_with("ok ")) return Json();
    return Json::parse(answer.substr(3));
  }

  // The notes the window's search (search_note_ids) matches for `query`, in
  // the list's order: its answer names either them or every other note, each
  // named id a stored note, once.
  std::vector<std::string> searched(const std::string& query) {
    const Json answer = ok("search_note_ids", {{"query", query}});
    EXPECT_TRUE(answer.is_object() && answer.size() == 1) << answer.dump();
    const bool except = answer.contains("except");
    const Json& named = except ? answer["except"] : answer["ids"];
    std::set<std::string> ids;
    for (const auto& id : named) ids.insert(id.get<std::string>());
    EXPECT_EQ(ids.size(), named.size()) << "an id named twice: " << answer.dump();
    std::vector<std::string> matching;
    std::size_t listed_named = 0;
    for (const auto& id : listed_ids()) {
      const bool is_named = ids.contains(id);
      listed_named += is_named ? 1 : 0;
      if (is_named != except) matching.push_back(id);
    }
    EXPECT_EQ(listed_named, ids.size()) << "an id of no note: " << answer.dump();
    return matching;
  }

  // The first column of every row `query` answers, its arguments bound first.
  template <class... Args>
  std::vector<std::string> column_texts(std::string_view query, const Args&... args) {
    auto texts = notes_db_->with([&](db::sqlite::Connection& c) -> Result<std::vector<std::string>> {
      auto statement = c.prepare(query);
      if (!statement) return Error{statement.error()};
      if (auto bound = statement->bind_all(args...); !bound) return Error{bound.error()};
      std::vector<std::string> out;
      for (;;) {
        auto row = statement->step();
        if (!row) return Error{row.error()};
        if (!*row) return out;
        out.push_back(statement->column_text(0));
      }
    });
    EXPECT_TRUE(texts) << texts.error();
    return texts ? *texts : std::vector<std::string>{};
  }

  // Every note's id, newest first as the list orders them, read by SQL (so
  // also notes whose fields the commands would refuse).
  std::vector<std::string> listed_ids() { return column_texts("SELECT id FROM notes ORDER BY createdAt DESC, id"); }

  std::vector<Emitted> take_events() {
    std::lock_guard lock(events_mutex_);
    return std::exchange(events_, {});
  }

  void sql(std::string_view statement) {
    auto done = notes_db_->with([statement](db::sqlite::Connection& c) { return c.exec(statement); });
    ASSERT_TRUE(done) << done.error();
  }

  kiru::testing::TempDir dir_;
  commands::testing::TestHost host_;
  std::shared_ptr<db::NotesDb> notes_db_;
  std::mutex events_mutex_;
  std::vector<Emitted> events_;
};

}  // namespace kiru::notes::testing
