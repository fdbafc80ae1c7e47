// The outbox survives being killed: a helper process (outbox_helper.cpp)
// raises totals and delivers them to the fake backend, and is killed with
// SIGKILL at random moments, over and over. After every kill the file must
// hold every total that was answered as raised, no total may have gone down,
// and no row may count as confirmed beyond what the backend confirmed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/usage/outbox_fixture.h"

extern char** environ;

namespace kiru::usage_outbox::testing {
namespace {

constexpr int kKills = 120;

// What the fake backend saw: every reported total per reservation, in
// arrival order, and the highest it confirmed.
struct Ledger {
  std::mutex mutex;
  std::map<std::string, std::vector<std::int64_t>> seen;
  std::map<std::string, std::int64_t> confirmed;
  int reports = 0;

  std::map<std::string, std::int64_t> confirmed_copy() {
    std::lock_guard lock(mutex);
    return confirmed;
  }
};

class Helper {
 public:
  explicit Helper(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> all = {USAGE_OUTBOX_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, USAGE_OUTBOX_HELPER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~Helper() {
    kill();
    ::close(out_);
  }

  // Blocks until the helper has printed its first line.
  bool wait_ready() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return line == "ready";
      line += c;
    }
    return false;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Everything printed after "ready", complete lines only (call after kill()).
  std::vector<std::pair<std::string, std::int64_t>> answered_raises() {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::pair<std::string, std::int64_t>> raises;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::istringstream line(text.substr(start, end - start));
      std::string id;
      std::int64_t total = 0;
      if (line >> id >> total) raises.emplace_back(id, total);
    }
    return raises;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class UsageOutboxDurability : public ::testing::Test {
 protected:
  UsageOutboxDurability() {
    ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1);
    backend.route("GET", std::string(auth::kSessionPath), Reply::json(200, {{"user", {{"id", "u1"}}}}));
    backend.route("POST", std::string(kUsageReportPath), [this](const RecordedRequest& r) {
      const auto body = r.json();
      const std::string id = body.value("reservationId", "");
      const std::int64_t total = body.value("totalTokens", std::int64_t{-1});
      std::lock_guard lock(ledger.mutex);
      ledger.seen[id].push_back(total);
      const int n = ++ledger.reports;
      if (n % 5 == 0) return Reply::status_only(503);
      ledger.confirmed[id] = std::max(ledger.confirmed[id], total);
      // Some confirmations take a while, so that kills land between the
      // backend's answer and the row's update.
      return n % 3 == 0 ? Reply::json(200, {{"ok", true}}).delay_headers(15ms) : Reply::json(200, {{"ok", true}});
    });
  }
  ~UsageOutboxDurability() override { ::unsetenv("KIRU_API_URL_DEV"); }

  // The file as a fresh process would find it.
  std::map<std::string, OutboxRow> reopen() {
    auto opened = db::open_usage_outbox(dir.path());
    EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
    if (!opened) return {};
    return read_rows(**opened);
  }

  // Acknowledged never beyond confirmed; a total never below the last one seen.
  void check_against(const std::map<std::string, OutboxRow>& rows, std::map<std::string, std::int64_t>& last_totals) {
    auto confirmed = ledger.confirmed_copy();
    for (const auto& [id, row] : rows) {
      EXPECT_LE(row.acknowledged, confirmed[id]) << id;
      EXPECT_GE(row.total, last_totals[id]) << id;
      last_totals[id] = row.total;
    }
  }

  void expect_backend_totals_never_went_down() {
    std::lock_guard lock(ledger.mutex);
    for (const auto& [id, totals] : ledger.seen)
      EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end())) << id << " was reported with a lower total";
  }

  kiru::testing::TempDir dir;
  FakeBackend backend;
  Ledger ledger;
  std::mt19937 random{20'261'216};
};

TEST_F(UsageOutboxDurability, EveryAnsweredRaiseSurvivesAKill) {
  std::map<std::string, std::int64_t> last_totals;
  std::size_t answered = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Helper helper({"raise", dir.path().string(), std::to_string(kill + 1)});
    ASSERT_TRUE(helper.wait_ready());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
    helper.kill();

    const auto raises = helper.answered_raises();
    answered += raises.size();
    const auto rows = reopen();
    ASSERT_EQ(rows.size(), 20u);
    for (const auto& [id, total] : raises) EXPECT_GE(rows.at(id).total, total) << id << " lost an answered raise";
    check_against(rows, last_totals);
    if (::testing::Test::HasFailure()) return;
  }
  // The run must have exercised both sides, or it proves nothing. On a busy
  // machine the random kills may all come before the first delivery: one
  // more run then waits for the backend's first confirmation (the evidence)
  // before it is killed.
  if (answered == 0 || ledger.confirmed_copy().empty()) {
    SCOPED_TRACE("kill after the first confirmation");
    Helper helper({"raise", dir.path().string(), std::to_string(kKills + 1)});
    ASSERT_TRUE(helper.wait_ready());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ledger.confirmed_copy().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    helper.kill();
    const auto raises = helper.answered_raises();
    answered += raises.size();
    const auto rows = reopen();
    for (const auto& [id, total] : raises) EXPECT_GE(rows.at(id).total, total) << id << " lost an answered raise";
    check_against(rows, last_totals);
  }
  expect_backend_totals_never_went_down();
  EXPECT_GT(answered, 0u);
  EXPECT_GT(ledger.confirmed_copy().size(), 0u);
}

TEST_F(UsageOutboxDurability, KilledDuringDeliveryEveryRowEndsConfirmedAtItsHighestTotal) {
  const std::string origin = backend.base_url();
  std::map<std::string, std::int64_t> totals;
  auto raise_some = [&](int rows) {
    auto opened = db::open_usage_outbox(dir.path());
    ASSERT_TRUE(opened.ok());
    UsageOutboxSignal signal;
    for (int i = 0; i < rows; ++i) {
      const std::string id = "r" + std::to_string(random() % 20);
      ASSERT_TRUE(register_usage_reservation(**opened, origin, "u1", id).ok());
      totals[id] += 1 + static_cast<std::int64_t>(random() % 1000);
      ASSERT_TRUE(raise_usage_total(**opened, signal, origin, id, static_cast<std::uint64_t>(totals[id])).ok());
    }
  };
  raise_some(40);

  std::map<std::string, std::int64_t> last_totals;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Now and then more usage while the app is down: confirmed rows become pending again.
    if (kill % 10 == 9) raise_some(5);
    Helper helper({"drain", dir.path().string()});
    ASSERT_TRUE(helper.wait_ready());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
    helper.kill();

    const auto rows = reopen();
    for (const auto& [id, row] : rows) EXPECT_EQ(row.total, totals[id]) << id;
    check_against(rows, last_totals);
    if (::testing::Test::HasFailure()) return;
  }

  // A last run left alone until everything is confirmed (or a generous cap).
  Helper helper({"drain", dir.path().string()});
  ASSERT_TRUE(helper.wait_ready());
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto all_confirmed = [&] {
    auto rows = reopen();
    return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.second.acknowledged == r.second.total; });
  };
  while (!all_confirmed() && std::chrono::steady_clock::now() < cap)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  helper.kill();

  const auto rows = reopen();
  ASSERT_EQ(rows.size(), totals.size());
  const auto confirmed = ledger.confirmed_copy();
  for (const auto& [id, row] : rows) {
    EXPECT_EQ(row.acknowledged, totals[id]) << id;
    EXPECT_EQ(confirmed.at(id), totals[id]) << id;
    EXPECT_EQ(row.blocked, 0) << id;
  }
  expect_backend_totals_never_went_down();
}

}  // namespace
}  // namespace kiru::usage_outbox::testing
