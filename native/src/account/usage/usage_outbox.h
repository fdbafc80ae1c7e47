#pragma once
// The usage outbox: every realtime token total the listening session reports
// is kept in "usage-outbox.db" until the backend confirms it. This header has
// the two writes the listening session makes (registering a reservation,
// raising its total) and the wake-up signal they give the delivery loop
// (drain_loop.h).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "account/usage/usage_outbox_db.h"
#include "core/result.h"

namespace kiru::usage_outbox {

inline constexpr std::string_view kLogTarget = "app_lib::usage_outbox";

// The realtime model every reservation is made for.
inline constexpr std::string_view kRealtimeModel = "gpt-realtime-mini";

inline constexpr std::string_view kIdentityMismatch = "Usage reservation identity mismatch";
inline constexpr std::string_view kNotRegistered = "Usage reservation not registered locally";
inline constexpr std::string_view kTotalOverflow = "Usage total overflow";

// Whole seconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
// The system clock; 0 when it reads earlier than the epoch.
std::int64_t unix_now();

// The delivery loop's wake-up: a single permit. A notify while nobody waits
// is stored (once: more notifies add nothing) and makes the next wait return
// at once; a notify during a wait ends it. Safe from any thread. Registered
// in the app's state next to db::UsageOutbox.
class UsageOutboxSignal {
 public:
  void notify();

  // Waits until `limit` passes or the signal arrives, on the calling
  // coroutine's executor. True when the signal ended the wait.
  boost::asio::awaitable<bool> wait(std::chrono::milliseconds limit);

  // Takes a stored permit, if any, without waiting.
  bool take();

 private:
  std::mutex mutex_;
  bool permit_ = false;
  // The timer of the wait in progress; notify() cancels it.
  std::shared_ptr<boost::asio::steady_timer> waiter_;
};

// Records a reservation of `owner` under (`origin`, `reservation`); an
// existing row keeps all its values but must name the same owner and model
// (else kIdentityMismatch). Other failures: the lock's or the database's text.
Result<void> register_usage_reservation(db::UsageOutbox& outbox, std::string_view origin, std::string_view owner,
                                        std::string_view reservation, const Clock& clock = unix_now);

// Raises the stored total of (`origin`, `reservation`) to `total` (a total
// never goes down) and wakes the delivery loop. kTotalOverflow above the
// signed 64-bit range, kNotRegistered when the row does not exist.
Result<void> raise_usage_total(db::UsageOutbox& outbox, UsageOutboxSignal& signal, std::string_view origin,
                               std::string_view reservation, std::uint64_t total, const Clock& clock = unix_now);

}  // namespace kiru::usage_outbox
