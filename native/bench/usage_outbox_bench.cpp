// The usage outbox: 10,000 raises across 100 reservations in
// "usage-outbox.db" as the app opens it (synchronous FULL) and on a second
// file with synchronous OFF, whose difference is the share of the time spent
// waiting for the disk; and one delivery round of ten rows against the fake
// backend, session lookup included. Prints figures only.

#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "account/auth/auth_token_cache.h"
#include "account/auth/session.h"
#include "account/usage/usage_outbox_db.h"
#include "core/logging/log.h"
#include "account/usage/drain_loop.h"
#include "account/usage/usage_outbox.h"

namespace {

using namespace kiru;
using namespace kiru::usage_outbox;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// These two counts set the load: 10'000 / 100 gives 100 raises for each reservation.
constexpr int kRaises = 10'000;
constexpr int kReservations = 100;
constexpr int kRoundRows = 10;
// An odd number of runs has a real middle value: after sorting, rounds[7 / 2] is rounds[3], with
// three runs on either side.
constexpr int kRoundRuns = 7;
constexpr std::string_view kOrigin = "https://api.example";

// mkdtemp overwrites the trailing X characters in place, so it needs a writable string, and
// `pattern` then holds the new directory's path. The caller has to remove the directory.
std::filesystem::path fresh_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiru-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A failed open prints its message to stderr, away from the figures, and aborts.
std::shared_ptr<db::UsageOutbox> open_or_die(const std::filesystem::path& dir) {
  auto opened = db::open_usage_outbox(dir);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    std::abort();
  }
  return *opened;
}

// Seconds for kRaises raises, round robin over kReservations.
double time_raises(db::UsageOutbox& outbox) {
  // Registration and the building of the id strings happen before the clock starts, so the result
  // covers the raises and little else.
  UsageOutboxSignal signal;
  for (int r = 0; r < kReservations; ++r)
    if (!register_usage_reservation(outbox, kOrigin, "u1", "r" + std::to_string(r))) std::abort();
  std::vector<std::string> ids;
  for (int r = 0; r < kReservations; ++r) ids.push_back("r" + std::to_string(r));
  const auto t0 = Clock::now();
  // The total passed is i + 1, so it grows for each id from one turn to the next: "r0" gets 1,
  // 101, 201 and so on up to 9901.
  for (int i = 0; i < kRaises; ++i)
    if (!raise_usage_total(outbox, signal, kOrigin, ids[i % kReservations], static_cast<std::uint64_t>(i + 1)))
      std::abort();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Builds its own outbox and ten rows for each run, so no run starts with rows left by an earlier
// one. Setup and removal lie outside the timed part.
double round_of_ten(testing::FakeBackend& backend) {
  const auto dir = fresh_dir();
  auto outbox = open_or_die(dir);
  auto signal = std::make_shared<UsageOutboxSignal>();
  for (int r = 0; r < kRoundRows; ++r) {
    const std::string id = "r" + std::to_string(r);
    if (!register_usage_reservation(*outbox, backend.base_url(), "u1", id)) std::abort();
    if (!raise_usage_total(*outbox, *signal, backend.base_url(), id, 1000)) std::abort();
  }
  auto tokens = std::make_shared<auth::AuthTokenCache>();
  tokens->set_cached_session_token("tok");
  DrainOptions options;
  options.round_wait = 0ms;
  options.rounds = 1;
  options.session_lookup = [](std::string token) { return auth::fetch_session_user(std::move(token)); };

  boost::asio::io_context io;
  // The clock covers starting the coroutine and running the context. io.run() returns once no work
  // is left, so the measurement depends on the drain loop coming to an end.
  const auto t0 = Clock::now();
  boost::asio::co_spawn(io, usage_drain_loop(outbox, signal, tokens, std::move(options)), boost::asio::detached);
  io.run();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // This function's hold on the outbox is dropped before its directory is deleted.
  outbox.reset();
  std::filesystem::remove_all(dir);
  return ms;
}

}  // namespace

int main() {
  log::target(kLogTarget)->set_level(spdlog::level::warn);

  const auto full_dir = fresh_dir();
  const auto off_dir = fresh_dir();
  auto full = open_or_die(full_dir);
  auto off = open_or_die(off_dir);
  if (!off->with([](db::sqlite::Connection& c) { return c.exec("PRAGMA synchronous=OFF"); })) std::abort();
  const double full_s = time_raises(*full);
  const double off_s = time_raises(*off);
  full.reset();
  off.reset();
  std::filesystem::remove_all(full_dir);
  std::filesystem::remove_all(off_dir);

  std::printf("raise_usage_total, %d raises across %d reservations\n", kRaises, kReservations);
  std::printf("  synchronous FULL (as the app opens it): %.0f raises/s (%.1f us each)\n", kRaises / full_s,
              full_s * 1e6 / kRaises);
  // Both seconds values are doubles, so nothing is cut off by integer division: 2 s for 10,000
  // raises prints as 5000 raises/s and 200.0 us each.
  std::printf("  synchronous OFF (no disk waits):        %.0f raises/s (%.1f us each)\n", kRaises / off_s,
              off_s * 1e6 / kRaises);
  // With 2.0 s for FULL and 0.5 s for OFF this prints 75%. The max keeps timing noise from giving
  // a negative share when OFF happens to be slower.
  std::printf("  share of the FULL time spent waiting for the disk (fsync): %.0f%%\n",
              100.0 * std::max(0.0, full_s - off_s) / full_s);

  testing::FakeBackend backend;
  ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1);
  // Both routes are set before the first round, and the same backend then serves all the runs.
  backend.route("GET", std::string(auth::kSessionPath), testing::Reply::json(200, {{"user", {{"id", "u1"}}}}));
  backend.route("POST", std::string(kUsageReportPath), testing::Reply::json(200, {{"ok", true}}));
  std::vector<double> rounds;
  for (int i = 0; i < kRoundRuns; ++i) rounds.push_back(round_of_ten(backend));
  // Sorting puts the fastest run in front, the slowest at the back and the median in the middle.
  std::sort(rounds.begin(), rounds.end());
  std::printf("one delivery round of %d rows against the fake backend (session lookup + %d reports, %d runs)\n",
              kRoundRows, kRoundRows, kRoundRuns);
  std::printf("  wall time: median %.2f ms, fastest %.2f ms, slowest %.2f ms\n", rounds[rounds.size() / 2],
              rounds.front(), rounds.back());
  return 0;
}
