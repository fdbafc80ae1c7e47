/*
 * Gives library tests a fresh set of databases and a command host that share one registry. SetUp()
 * opens the databases in the temporary folder, which puts them in the host's registry, then adds
 * an event sink that feeds an EventLog. Commands run through host_ therefore find both there, and
 * a test checks their effects with sql(), count() and the log's take().
 */
#pragma once
// The library's databases in a temporary folder, registered as the running
// program registers them, with the events the commands send captured.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/temp_files.h"
#include "library/conversations/conversation_commands.h"
#include "app/databases.h"

namespace kiru::library::testing {

using Json = kiru::Json;

struct Emitted {
  std::string event;
  Json payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
  friend void PrintTo(const Emitted& e, std::ostream* os) { *os << e.event << " " << e.payload.dump(); }
};

class EventLog {
 public:
  void add(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  std::vector<Emitted> take() {
    std::lock_guard lock(mutex_);
    // Leaves the log empty, so each call returns just the events added since the previous one.
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Emitted> events_;
};

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto databases = db::bootstrap_databases(dir_.path(), host_.registry);
    // A fatal failure here ends SetUp() before the sink is registered, and GoogleTest then skips
    // the test body.
    ASSERT_TRUE(databases) << databases.error();
    host_.registry.manage(std::make_shared<conversations::EventSink>(conversations::EventSink{
        [this](std::string_view event, const Json& payload) { events_.add(event, payload); }}));
  }

  std::shared_ptr<db::ConversationsDb> conversations_db() { return host_.registry.get<db::ConversationsDb>(); }
  std::shared_ptr<db::ResumeDb> resume_db() { return host_.registry.get<db::ResumeDb>(); }

  // Runs SQL on a database behind its lock, failing the test on an error.
  template <class Db, class... Args>
  void sql(Db& db, std::string_view statement, const Args&... args) {
    auto done = db.with([&](db::sqlite::Connection& c) { return c.execute(statement, args...); });
    ASSERT_TRUE(done) << done.error();
  }
  // Reads the first column of the first row, which suits a query such as SELECT COUNT(*).
  template <class Db>
  std::int64_t count(Db& db, std::string_view query) {
    auto n = db.with([&](db::sqlite::Connection& c) -> Result<std::int64_t> {
      auto s = c.prepare(query);
      if (!s) return Error{s.error()};
      auto row = s->step();
      if (!row) return Error{row.error()};
      return s->column_int64(0);
    });
    // ASSERT_TRUE needs a void function, so a failure is recorded without stopping the test, and
    // -1 comes back, a value no row count can equal.
    EXPECT_TRUE(n) << n.error();
    return n ? *n : -1;
  }

  kiru::testing::TempDir dir_;
  commands::testing::TestHost host_;
  EventLog events_;
};

}  // namespace kiru::library::testing
