/*
 * Gives a test everything to run the delivery loop to its end and look at the result from outside.
 * A test stores rows built by pending(), calls run_rounds() or run() with changed options(), and
 * then compares read_rows(), reports(), events and log_lines(). The loop runs on the calling
 * thread until its rounds are used up, so no test has to poll. The environment variable and the
 * logger belong to the whole process, which is why the constructor sets them up and the destructor
 * undoes it.
 */
#pragma once
// A real "usage-outbox.db" in a temporary folder, the fake backend behind
// KIRU_API_URL_DEV (the session request answers user "u1"), the real session
// lookup and usage refresh, a fixed clock and the loop's log lines.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "account/auth/auth_token_cache.h"
#include "account/auth/session.h"
#include "account/usage/usage_outbox_db.h"
#include "core/logging/log.h"
#include "support/temp_files.h"
#include "account/usage/usage_cache.h"
#include "account/usage/usage_commands.h"
#include "account/usage/drain_loop.h"
#include "account/usage/usage_outbox.h"

namespace kiru::usage_outbox::testing {

using kiru::testing::FakeBackend;
using kiru::testing::RecordedRequest;
using kiru::testing::Reply;
using namespace std::chrono_literals;

// Times in these tests are whole seconds relative to this value, so a first retry is stored as
// exactly kNow + 30.
inline constexpr std::int64_t kNow = 1'800'000'000;

// One stored row, every column.
struct OutboxRow {
  // The fields stand in the order of the columns selected in read_rows, which fills them by
  // position. A new column needs the same place in both.
  std::string origin;
  std::string owner = "u1";
  std::string reservation;
  std::string model = std::string(kRealtimeModel);
  std::int64_t total = 0;
  // A row is pending while this is below total. With both at 0 there is nothing to report.
  std::int64_t acknowledged = 0;
  std::int64_t attempts = 0;
  std::int64_t next_attempt = 0;
  std::int64_t blocked = 0;
  std::int64_t updated_at = kNow;
};

// Every row of the file, by reservation (rows of one origin in these tests).
inline std::map<std::string, OutboxRow> read_rows(db::UsageOutbox& outbox) {
  std::map<std::string, OutboxRow> rows;
  auto read = outbox.with([&](db::sqlite::Connection& c) -> Result<void> {
    auto s = c.prepare(
        "SELECT origin, owner, reservation, model, total, acknowledged, attempts, next_attempt, blocked, updated_at "
        "FROM listen_usage_outbox");
    if (!s) return Error{s.error()};
    while (*s->step()) {
      OutboxRow r{s->column_text(0),  s->column_text(1),  s->column_text(2),  s->column_text(3),  s->column_int64(4),
                  s->column_int64(5), s->column_int64(6), s->column_int64(7), s->column_int64(8), s->column_int64(9)};
      // Rows with the same reservation under two origins would overwrite each other here, so the
      // tests give each row its own id.
      rows[r.reservation] = r;
    }
    return {};
  });
  EXPECT_TRUE(read.ok()) << read.error();
  return rows;
}

// Writes the row directly instead of registering and raising it, so tests can store states such as
// a past failure, a block or a negative attempts count.
inline void insert_row(db::UsageOutbox& outbox, const OutboxRow& r) {
  auto done = outbox.with([&](db::sqlite::Connection& c) {
    return c.execute(
        "INSERT INTO listen_usage_outbox (origin, owner, reservation, model, total, acknowledged, attempts, "
        "next_attempt, blocked, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        r.origin, r.owner, r.reservation, r.model, r.total, r.acknowledged, r.attempts, r.next_attempt, r.blocked,
        r.updated_at);
  });
  ASSERT_TRUE(done.ok()) << done.error();
}

// The reports the backend received, as (reservationId, totalTokens).
struct Report {
  std::string reservation;
  std::int64_t total = 0;
  friend bool operator==(const Report&, const Report&) = default;
};
// Lets a failed comparison print "r1=500" instead of raw bytes.
inline std::ostream& operator<<(std::ostream& os, const Report& r) { return os << r.reservation << "=" << r.total; }

class OutboxFixture : public ::testing::Test {
 protected:
  OutboxFixture() {
    ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1);
    auto opened = db::open_usage_outbox(dir.path());
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
    // is thrown.
    if (!opened) throw std::runtime_error(opened.error());
    outbox = *opened;
    tokens->set_cached_session_token("tok");
    backend.route("GET", std::string(auth::kSessionPath), Reply::json(200, {{"user", {{"id", "u1"}}}}));
    backend.route("GET", std::string(usage::kUsagePath), Reply::json(200, {{"quota", 7}}));
    backend.route("POST", std::string(kUsageReportPath), Reply::json(200, {{"ok", true}}));
    log_sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream);
    // Level and message without a time, so that whole lines can be compared.
    log_sink->set_pattern("%l %v");
    log::target(kLogTarget)->sinks().push_back(log_sink);
  }
  ~OutboxFixture() override {
    // The logger outlives the fixture and the sink writes into log_stream, a member. Left in
    // place, it would write to a destroyed stream in the next test.
    auto& sinks = log::target(kLogTarget)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink), sinks.end());
    ::unsetenv("KIRU_API_URL_DEV");
  }

  // One round at once, no waits of real length, the fixed clock.
  DrainOptions options() {
    DrainOptions o;
    o.round_wait = 0ms;
    o.deferral_wait = 0ms;
    o.report_limit = 5s;
    // Reads the member at each call, so a change of now also reaches options built earlier.
    o.clock = [this] { return now; };
    o.session_lookup = [](std::string token) { return auth::fetch_session_user(std::move(token)); };
    o.refresh_usage = [this](std::string token) { return refresh(std::move(token)); };
    o.rounds = 1;
    return o;
  }

  // The real usage refresh, its events recorded.
  boost::asio::awaitable<void> refresh(std::string token) {
    std::optional<std::string> held = std::move(token);
    commands::EventEmitter emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(std::string(event) + " " + payload.dump());
    };
    // The result is dropped: tests judge the refresh by its request and the recorded events.
    auto refreshed = co_await usage::refresh_usage(cache, std::move(emit), std::move(held));
    (void)refreshed;
  }

  // Runs the loop until its rounds are done.
  void run(DrainOptions o) {
    boost::asio::io_context io;
    bool finished = false;
    boost::asio::co_spawn(io, usage_drain_loop(outbox, signal, tokens, std::move(o)), [&](std::exception_ptr e) {
      finished = true;
      // An exception that escapes the loop leaves io.run() and fails the test, instead of being
      // lost with the coroutine.
      if (e) std::rethrow_exception(e);
    });
    io.run();
    // io.run() also returns when no work is left, so this confirms that the loop really reached
    // its end.
    ASSERT_TRUE(finished);
  }
  void run_rounds(std::uint64_t rounds) {
    auto o = options();
    o.rounds = rounds;
    run(std::move(o));
  }

  std::string origin() const { return backend.base_url(); }
  // Owner "u1", never tried and due since time 0. With a total of 0 the row counts as confirmed
  // despite the name.
  OutboxRow pending(std::string reservation, std::int64_t total) const {
    OutboxRow r;
    r.origin = origin();
    r.reservation = std::move(reservation);
    r.total = total;
    return r;
  }

  std::vector<Report> reports() const {
    std::vector<Report> out;
    for (const auto& r : backend.requests_to(kUsageReportPath)) {
      auto body = r.json();
      // A missing total becomes -1, which no expected report contains.
      out.push_back({body.value("reservationId", ""), body.value("totalTokens", std::int64_t{-1})});
    }
    return out;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(log_stream.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t session_lookups() const { return backend.requests_to(auth::kSessionPath).size(); }

  // Members are destroyed in reverse order, so the fixture lets go of the outbox before the folder
  // with its file is removed.
  kiru::testing::TempDir dir;
  FakeBackend backend;
  std::shared_ptr<db::UsageOutbox> outbox;
  std::shared_ptr<UsageOutboxSignal> signal = std::make_shared<UsageOutboxSignal>();
  std::shared_ptr<auth::AuthTokenCache> tokens = std::make_shared<auth::AuthTokenCache>();
  usage::UsageCache cache;
  std::int64_t now = kNow;
  std::mutex mutex;
  std::vector<std::string> events;
  std::ostringstream log_stream;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink;
};

}  // namespace kiru::usage_outbox::testing
