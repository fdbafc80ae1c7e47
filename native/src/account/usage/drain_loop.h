#pragma once
// The delivery loop of the usage outbox: one task on the asynchronous
// runtime that reports every total the backend has not yet confirmed, one
// report at a time, with a backoff, rows the backend refused for good, and a
// clean-up of old confirmed rows. It never ends because of an error.
//
//   co_spawn(strand, usage_drain_loop(outbox, signal, tokens, options), detached);

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth/auth_token_cache.h"
#include "account/usage/usage_outbox_db.h"
#include "core/result.h"
#include "account/usage/usage_outbox.h"

namespace kiru::shell {
class App;
}

namespace kiru::usage_outbox {

inline constexpr std::string_view kUsageReportPath = "/api/ai/openai/realtime-session/usage";
inline constexpr std::string_view kMissingOwner = "Missing authenticated usage owner";
inline constexpr std::size_t kReportsPerRound = 10;
// Statuses after which the backend will never take the row.
inline constexpr int kBlockingStatuses[] = {400, 403, 404, 405, 410, 413, 422};

inline constexpr std::string_view kReportAcknowledged = "[usage-outbox] report_acknowledged";
inline constexpr std::string_view kReportPending =
    "[usage-outbox] report_pending status={} blocked={} retry_seconds={}";
inline constexpr std::string_view kFlushDeferred = "[usage-outbox] flush_deferred: {}";

// The signed-in user for a session token (the session request of sign-in).
using SessionLookup = std::function<boost::asio::awaitable<Result<nlohmann::ordered_json>>(std::string token)>;
// Asks the usage display for fresh numbers with the token; its outcome is
// not looked at.
using UsageRefresh = std::function<boost::asio::awaitable<void>(std::string token)>;

struct DrainOptions {
  std::chrono::milliseconds round_wait{30'000};     // between rounds, unless woken
  std::chrono::milliseconds deferral_wait{30'000};  // after a deferred round; not shortened by the signal
  std::chrono::milliseconds report_limit{10'000};   // one report, from sending to the end of the reply
  std::int64_t cleanup_age_seconds = 2'592'000;     // confirmed rows untouched this long are deleted
  std::int64_t backoff_base_seconds = 30;           // doubled per failed attempt, up to 2^4
  std::int64_t retry_after_floor_seconds = 30;      // the least delay a retry-after can ask for
  std::int64_t backoff_cap_seconds = 3'600;
  Clock clock = unix_now;
  // The API base address in force; none: backend::api_base_url.
  std::function<std::string()> api_base;
  SessionLookup session_lookup;  // required
  UsageRefresh refresh_usage;    // none: no refresh after a confirmation
  // None: rounds forever (the app). Tests run a given number of rounds.
  std::optional<std::uint64_t> rounds;
};

// The outcome of one report, as the delay rule sees it.
struct ReportOutcome {
  bool acknowledged = false;
  std::optional<int> status;               // absent: not sent, timed out, or a 2xx without `ok` true
  std::optional<std::string> retry_after;  // the reply's header, when a status arrived
};

// The delay in seconds before a row that was not confirmed is sent again,
// with `attempts` as read before this failure.
std::int64_t retry_delay_seconds(const ReportOutcome& outcome, std::uint32_t attempts, const DrainOptions& options);
// A refusal for good: the row is never sent again.
bool blocks_row(const ReportOutcome& outcome);
// Whether the rest of the round is left for later after this failure.
bool ends_round(const ReportOutcome& outcome);
// A retry-after value that is a plain count of seconds: an optional "+",
// then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view value);

boost::asio::awaitable<void> usage_drain_loop(std::shared_ptr<db::UsageOutbox> outbox,
                                              std::shared_ptr<UsageOutboxSignal> signal,
                                              std::shared_ptr<const auth::AuthTokenCache> tokens, DrainOptions options);

// The start-up form, once the databases are open: registers the
// UsageOutboxSignal next to db::UsageOutbox and starts the loop on the app's
// runtime with the standard durations, the session lookup of sign-in and the
// usage display's refresh. Does nothing when the outbox or the token cache
// is not registered.
void start_usage_drain_loop(shell::App& app);

}  // namespace kiru::usage_outbox
