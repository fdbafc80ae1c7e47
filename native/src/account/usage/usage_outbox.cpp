/*
 * Records usage totals in the outbox and wakes the delivery loop when one is written. A
 * reservation must be registered before raise_usage_total can find its row. The signal joins the
 * writer and the waiting loop through a mutex-guarded waiter timer and a one-place permit, so a
 * notification sent while nobody waits is kept for the next wait.
 */
#include "account/usage/usage_outbox.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <string>
#include <utility>

namespace kiru::usage_outbox {

namespace asio = boost::asio;
using db::sqlite::Connection;

namespace {

// A conflicting insert is skipped without an error, so registering the same reservation again
// leaves its row, total included, as it was.
constexpr std::string_view kInsertReservation =
    "INSERT OR IGNORE INTO listen_usage_outbox (origin, owner, reservation, model, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kSameIdentity =
    "SELECT EXISTS(SELECT 1 FROM listen_usage_outbox "
    "WHERE origin = ?1 AND reservation = ?2 AND owner = ?3 AND model = ?4)";
// A late, smaller total cannot lower the stored one: 300 after 500 leaves 500. updated_at still
// moves forward, which postpones the clean-up.
constexpr std::string_view kRaiseTotal =
    "UPDATE listen_usage_outbox SET total = MAX(total, ?3), updated_at = ?4 "
    "WHERE origin = ?1 AND reservation = ?2";

Result<bool> select_bool(Connection& db, std::string_view sql, std::string_view a, std::string_view b,
                         std::string_view c, std::string_view d) {
  auto statement = db.prepare(sql);
  if (!statement) return Error{statement.error()};
  if (auto bound = statement->bind_all(a, b, c, d); !bound) return Error{bound.error()};
  auto row = statement->step();
  if (!row) return Error{row.error()};
  if (!*row) return false;
  return statement->get_bool(0);
}

}  // namespace

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A system clock set before 1970 gives 0 instead of a negative time.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// ---- The wake-up signal ----------------------------------------------------------------

void UsageOutboxSignal::notify() {
  std::shared_ptr<asio::steady_timer> waiting;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      // The permit is a flag and not a count, so several notifications before the next wait cause
      // a single wake-up.
      permit_ = true;
      return;
    }
    // Emptying waiter_ under the lock is how wait() later learns that a notification, and not the
    // timeout, ended it.
    waiting = std::move(waiter_);
  }
  // The timer is only touched on its own executor, where its wait runs.
  asio::post(waiting->get_executor(), [waiting] { waiting->cancel(); });
}

bool UsageOutboxSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

asio::awaitable<bool> UsageOutboxSignal::wait(std::chrono::milliseconds limit) {
  // Locals that live across the co_await stay at function scope.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
  boost::system::error_code ec;
  bool stored = false;
  {
    std::lock_guard lock(mutex_);
    // Taking the permit and publishing the timer happen under one lock, so a notification cannot
    // fall between them and be missed.
    stored = std::exchange(permit_, false);
    if (!stored) waiter_ = timer;
  }
  if (stored) co_return true;
  // On a strand, a cancel posted since the lock was released runs only after this wait has begun,
  // so it takes effect.
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  bool signalled = false;
  {
    std::lock_guard lock(mutex_);
    // notify() takes the waiter away when it ends the wait.
    signalled = waiter_ != timer;
    // After a timeout the waiter is withdrawn, so the next notify() stores a permit instead of
    // cancelling a finished timer.
    if (!signalled) waiter_.reset();
  }
  co_return signalled;
}

// ---- The listening session's writes ----------------------------------------------------

Result<void> register_usage_reservation(db::UsageOutbox& outbox, std::string_view origin, std::string_view owner,
                                        std::string_view reservation, const Clock& clock) {
  const std::int64_t now = clock();
  return outbox.with([&](Connection& db) -> Result<void> {
    if (auto inserted = db.execute(kInsertReservation, origin, owner, reservation, kRealtimeModel, now); !inserted)
      return Error{inserted.error()};
    // The ignored insert does not tell whether the existing row matches, so the identity is read
    // back. A reservation already held by another owner or model under this origin fails here.
    auto same = select_bool(db, kSameIdentity, origin, reservation, owner, kRealtimeModel);
    if (!same) return Error{same.error()};
    if (!*same) return error(std::string(kIdentityMismatch));
    return {};
  });
}

Result<void> raise_usage_total(db::UsageOutbox& outbox, UsageOutboxSignal& signal, std::string_view origin,
                               std::string_view reservation, std::uint64_t total, const Clock& clock) {
  // SQLite integers are signed 64-bit, so a larger total is refused before the cast could make it
  // negative.
  if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return error(std::string(kTotalOverflow));
  const std::int64_t now = clock();
  auto changed = outbox.with([&](Connection& db) {
    return db.execute(kRaiseTotal, origin, reservation, static_cast<std::int64_t>(total), now);
  });
  if (!changed) return Error{changed.error()};
  // SQLite counts a matched row as changed even if MAX keeps its total, so a repeated total passes
  // and 0 means that no row matched.
  if (*changed != 1) return error(std::string(kNotRegistered));
  // Sent after the write has succeeded, so the woken loop can find the new total.
  signal.notify();
  return {};
}

}  // namespace kiru::usage_outbox
