// Registering reservations and raising their totals in a real
// "usage-outbox.db", and the wake-up signal those raises give.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>

#include "core/state/guarded.h"
#include "account/usage/outbox_fixture.h"

namespace kiru::usage_outbox::testing {
namespace {

// The shared raise() helper uses this origin for its lookups, so a row registered under another
// origin stays invisible to it.
constexpr std::string_view kOrigin = "https://api.example";

class UsageOutboxWrites : public ::testing::Test {
 protected:
  // A failed open throws because ASSERT_ macros return from the enclosing function, which a
  // constructor does not allow. GoogleTest reports the exception as a failure of the test being
  // set up.
  UsageOutboxWrites() {
    auto opened = db::open_usage_outbox(dir.path());
    if (!opened) throw std::runtime_error(opened.error());
    outbox = *opened;
  }
  // The returned clock stands still at the given second, so updated_at can be compared exactly.
  // The value is captured by copy and stays valid after this call returns.
  Clock at(std::int64_t seconds) {
    return [seconds] { return seconds; };
  }
  Result<void> raise(std::string_view reservation, std::uint64_t total, std::int64_t when = kNow) {
    return raise_usage_total(*outbox, signal, kOrigin, reservation, total, at(when));
  }

  // Members are destroyed in reverse order, so the test's handle on the outbox is let go before
  // the folder object that holds its database.
  kiru::testing::TempDir dir;
  std::shared_ptr<db::UsageOutbox> outbox;
  UsageOutboxSignal signal;
};

TEST_F(UsageOutboxWrites, RegistrationStoresTheReservationWithZeroCounters) {
  ASSERT_TRUE(register_usage_reservation(*outbox, kOrigin, "u1", "r1", at(kNow)).ok());
  auto rows = read_rows(*outbox);
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows.at("r1");
  EXPECT_EQ(r.origin, kOrigin);
  EXPECT_EQ(r.owner, "u1");
  EXPECT_EQ(r.model, "gpt-realtime-mini");
  EXPECT_EQ(r.total, 0);
  EXPECT_EQ(r.acknowledged, 0);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.next_attempt, 0);
  EXPECT_EQ(r.blocked, 0);
  EXPECT_EQ(r.updated_at, kNow);
  EXPECT_FALSE(signal.take()) << "registering does not wake the loop";
}

// Registering is idempotent for the same origin, id, owner and model. A difference in owner or
// model is an error that leaves the stored row alone, while a different origin simply makes
// another row.
TEST_F(UsageOutboxWrites, RegisteringAgainKeepsTheRowAndChecksItsIdentity) {
  ASSERT_TRUE(register_usage_reservation(*outbox, kOrigin, "u1", "r1", at(kNow)).ok());
  ASSERT_TRUE(raise("r1", 500).ok());

  // The later clock is what makes the check meaningful: a registration that overwrote the row
  // would leave kNow + 99 and a total of 0 instead of kNow and 500.
  ASSERT_TRUE(register_usage_reservation(*outbox, kOrigin, "u1", "r1", at(kNow + 99)).ok());
  EXPECT_EQ(read_rows(*outbox).at("r1").total, 500);
  EXPECT_EQ(read_rows(*outbox).at("r1").updated_at, kNow) << "the existing row keeps all its values";

  auto other_user = register_usage_reservation(*outbox, kOrigin, "u2", "r1", at(kNow));
  ASSERT_FALSE(other_user.ok());
  EXPECT_EQ(other_user.error(), "Usage reservation identity mismatch");
  EXPECT_EQ(read_rows(*outbox).at("r1").owner, "u1");

  // A row of another model (an older client's) is not this reservation either.
  OutboxRow older;
  older.origin = std::string(kOrigin);
  older.reservation = "r2";
  older.model = "gpt-realtime";
  // The row is inserted directly because register_usage_reservation takes no model argument, so a
  // row with another model cannot be made through it.
  insert_row(*outbox, older);
  auto other_model = register_usage_reservation(*outbox, kOrigin, "u1", "r2", at(kNow));
  ASSERT_FALSE(other_model.ok());
  EXPECT_EQ(other_model.error(), "Usage reservation identity mismatch");

  // The same id under another origin is another reservation.
  EXPECT_TRUE(register_usage_reservation(*outbox, "https://other.example", "u2", "r1", at(kNow)).ok());
}

// A raise only updates an existing row and never creates one. It also gives no wake-up when it
// fails, so the delivery loop is not started for nothing.
TEST_F(UsageOutboxWrites, RaiseBeforeRegistrationStoresNothing) {
  auto raised = raise("r1", 10);
  ASSERT_FALSE(raised.ok());
  EXPECT_EQ(raised.error(), "Usage reservation not registered locally");
  EXPECT_TRUE(read_rows(*outbox).empty());
  EXPECT_FALSE(signal.take());

  // Registered under another origin only: still not this row.
  ASSERT_TRUE(register_usage_reservation(*outbox, "https://other.example", "u1", "r1", at(kNow)).ok());
  EXPECT_EQ(raise("r1", 10).error(), "Usage reservation not registered locally");
}

// The stored total is the larger of the old and the new one: 500 followed by 300 stays 500. The
// time still moves from kNow + 1 to kNow + 2, so updated_at tells when usage was last reported,
// not when the total last grew.
TEST_F(UsageOutboxWrites, ATotalNeverGoesDownAndEveryRaiseRefreshesTheTime) {
  ASSERT_TRUE(register_usage_reservation(*outbox, kOrigin, "u1", "r1", at(kNow)).ok());
  ASSERT_TRUE(raise("r1", 500, kNow + 1).ok());
  // take() also clears the stored wake-up. Without this call the next take() could be answered by
  // the first raise and would prove nothing about the second.
  EXPECT_TRUE(signal.take());
  ASSERT_TRUE(raise("r1", 300, kNow + 2).ok());
  EXPECT_TRUE(signal.take()) << "a raise that changes nothing still wakes the loop";
  auto r = read_rows(*outbox).at("r1");
  EXPECT_EQ(r.total, 500);
  EXPECT_EQ(r.updated_at, kNow + 2);
  ASSERT_TRUE(raise("r1", 500, kNow + 3).ok());
  EXPECT_EQ(read_rows(*outbox).at("r1").updated_at, kNow + 3);
}

// Callers pass an unsigned total, but the column holds a signed 64-bit integer. The largest signed
// value, 2^63 - 1, is accepted and one more is refused, rather than wrapping to a negative total.
TEST_F(UsageOutboxWrites, TotalsAboveTheSignedRangeOverflow) {
  ASSERT_TRUE(register_usage_reservation(*outbox, kOrigin, "u1", "r1", at(kNow)).ok());
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto over = raise("r1", kMax + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Usage total overflow");
  // "r9" was never registered, so a lookup done first would answer "Usage reservation not
  // registered locally" instead.
  EXPECT_EQ(raise("r9", std::numeric_limits<std::uint64_t>::max()).error(), "Usage total overflow")
      << "checked before the row is looked for";
  EXPECT_FALSE(signal.take());

  ASSERT_TRUE(raise("r1", kMax).ok());
  EXPECT_EQ(read_rows(*outbox).at("r1").total, std::numeric_limits<std::int64_t>::max());
}

// New usage is still recorded on a blocked row, from 40 to 90, but raising a total is not a way to
// unblock it.
TEST_F(UsageOutboxWrites, RaisingABlockedRowKeepsItBlocked) {
  OutboxRow blocked;
  blocked.origin = std::string(kOrigin);
  blocked.reservation = "r1";
  blocked.total = 40;
  blocked.blocked = 1;
  insert_row(*outbox, blocked);
  ASSERT_TRUE(raise("r1", 90).ok());
  auto r = read_rows(*outbox).at("r1");
  EXPECT_EQ(r.total, 90);
  EXPECT_EQ(r.blocked, 1);
}

TEST_F(UsageOutboxWrites, AFailedLockAnswersItsText) {
  // The exception leaves with() unchanged and the lock stays poisoned behind it. Later writes do
  // not throw: they answer kPoisonedLock as an ordinary error, and the raise gives no wake-up.
  EXPECT_THROW((void)outbox->with([](db::sqlite::Connection&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  EXPECT_EQ(register_usage_reservation(*outbox, kOrigin, "u1", "r1", at(kNow)).error(), kPoisonedLock);
  EXPECT_EQ(raise("r1", 5).error(), kPoisonedLock);
  EXPECT_FALSE(signal.take());
}

// ---- The wake-up signal ----

bool wait_once(UsageOutboxSignal& signal, std::chrono::milliseconds limit) {
  // Each call has its own loop, and run() returns once the coroutine has finished, so the locals
  // captured by reference outlive their use.
  boost::asio::io_context io;
  bool woken = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { woken = co_await signal.wait(limit); },
      [](std::exception_ptr e) {
        // Rethrowing here carries an exception out of io.run() and into the test. A detached
        // coroutine would drop it and the function would return false, which looks like a timeout.
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return woken;
}

TEST(UsageOutboxSignalTest, HoldsOneWakeUpAtMost) {
  UsageOutboxSignal signal;
  EXPECT_FALSE(wait_once(signal, std::chrono::milliseconds(1))) << "nothing stored: the wait runs out";
  // Wake-ups are stored as a flag, not counted. The first wait uses up the one left by three
  // notifies, so the second has to run into its 1 ms limit.
  signal.notify();
  signal.notify();
  signal.notify();
  EXPECT_TRUE(wait_once(signal, std::chrono::hours(1))) << "a stored wake-up ends the wait at once";
  EXPECT_FALSE(wait_once(signal, std::chrono::milliseconds(1))) << "three notifies store one wake-up";
}

TEST(UsageOutboxSignalTest, ANotifyFromAnotherThreadEndsAWaitInProgress) {
  UsageOutboxSignal signal;
  std::thread notifier([&] {
    // The wait may or may not have begun: either way it must end.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    signal.notify();
  });
  // The limit of an hour means that a lost wake-up shows as a hanging test, never as a pass by
  // timeout.
  EXPECT_TRUE(wait_once(signal, std::chrono::hours(1)));
  notifier.join();
  EXPECT_FALSE(signal.take()) << "the wake-up was used by that wait";
}

// ---- The delay rule's parts ----

TEST(UsageOutboxRetryAfter, OnlyPlainSecondsCount) {
  // One leading plus sign and decimal digits are accepted, leading zeros included, so "007" is 7.
  // The largest unsigned 64-bit value still parses, and one more gives no value instead of
  // wrapping to 0. Blanks, signs in excess, fractions and HTTP dates give no value either.
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"5", 5},
      {"+45", 45},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"-5", std::nullopt},
      {"5.0", std::nullopt},
      {"5 ", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after_seconds(c.value), c.seconds) << "'" << c.value << "'";
}

// Without a usable header the delay is 30 doubled once per attempt and held at 480: 3 attempts
// give 240 and 4 give 480. The largest attempt count must give 480 too, so the doubling may not
// overflow. A header in seconds replaces that figure: "5" after 3 attempts gives 30, not 240, and
// "7200" gives 3600. An HTTP date falls back to doubling, so 2 attempts give 120.
TEST(UsageOutboxRetryDelay, DoublesFromThirtyAndHonoursRetryAfterBetweenThirtyAndTheCap) {
  // The expected delays rest on the default options, so a changed default changes this table.
  const DrainOptions options;
  struct Case {
    std::optional<int> status;
    std::optional<std::string> retry_after;
    std::uint32_t attempts;
    std::int64_t delay;
  } cases[] = {
      {std::nullopt, std::nullopt, 0, 30},
      {std::nullopt, std::nullopt, 1, 60},
      {std::nullopt, std::nullopt, 3, 240},
      {std::nullopt, std::nullopt, 4, 480},
      {std::nullopt, std::nullopt, std::numeric_limits<std::uint32_t>::max(), 480},
      {503, "5", 3, 30},
      {503, "7200", 0, 3600},
      {503, "18446744073709551615", 0, 3600},
      {503, "120", 0, 120},
      {503, "Wed, 21 Oct 2026 07:28:00 GMT", 2, 120},
      {std::nullopt, "5", 2, 120},  // no status: the header is not looked at
  };
  for (const auto& c : cases) {
    ReportOutcome outcome;
    outcome.status = c.status;
    outcome.retry_after = c.retry_after;
    EXPECT_EQ(retry_delay_seconds(outcome, c.attempts, options), c.delay)
        << c.status.value_or(0) << " " << c.retry_after.value_or("-") << " " << c.attempts;
  }
}

}  // namespace
}  // namespace kiru::usage_outbox::testing
