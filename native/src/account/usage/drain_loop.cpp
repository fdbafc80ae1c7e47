/*
 * Delivers pending usage totals from the outbox to the backend in rounds. usage_drain_loop waits
 * for the signal or the round wait, then run_round checks for pending rows, looks up the token's
 * user and reads a batch of due rows for that user and the current API base. handle_row sends one
 * row at a time, and classify turns the reply into a ReportOutcome that decides the delay, the
 * block and the end of the round. Retry state is kept in the row itself. A failed lookup, batch
 * read or write comes back as text, which the loop logs before an extra pause.
 */
#include "account/usage/drain_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "net/api_base.h"
#include "net/http_client.h"
#include "core/logging/log.h"

namespace kiru::usage_outbox {

namespace asio = boost::asio;
using db::sqlite::Connection;

namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();
constexpr std::uint32_t kMaxDoublings = 4;
constexpr std::string_view kRetryAfterHeader = "retry-after";
// A stored `attempts` outside the unsigned 32-bit range.
constexpr std::string_view kIntegerOutOfRange = "Integer {} out of range at index {}";

// Covers rows of every origin and owner, due or not, so true does not mean that the current user
// has something to send.
constexpr std::string_view kAnyPending =
    "SELECT EXISTS(SELECT 1 FROM listen_usage_outbox WHERE total > acknowledged AND blocked = 0)";
constexpr std::string_view kDeleteOldAcknowledged =
    "DELETE FROM listen_usage_outbox WHERE total <= acknowledged AND updated_at < ?1";
constexpr std::string_view kSelectDue =
    "SELECT origin, owner, reservation, model, total, attempts FROM listen_usage_outbox "
    "WHERE origin = ?1 AND owner = ?2 AND total > acknowledged AND blocked = 0 AND next_attempt <= ?3 "
    "ORDER BY next_attempt, updated_at LIMIT ?4";
// MAX keeps a confirmation from lowering the stored value. If the total grew from 500 to 700
// during the send, 500 is stored here and the row stays pending for the rest.
constexpr std::string_view kMarkAcknowledged =
    "UPDATE listen_usage_outbox SET acknowledged = MAX(acknowledged, ?4), attempts = 0, next_attempt = 0 "
    "WHERE origin = ?1 AND owner = ?2 AND reservation = ?3";
constexpr std::string_view kMarkFailed =
    "UPDATE listen_usage_outbox SET attempts = attempts + 1, next_attempt = ?4, blocked = ?5 "
    "WHERE origin = ?1 AND owner = ?2 AND reservation = ?3";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // The limit is tested before adding, because signed overflow is undefined. With a = kMaxInt64 -
  // 5 and b = 10, a exceeds kMaxInt64 - 10 and the result is kMaxInt64.
  if (b > 0 && a > kMaxInt64 - b) return kMaxInt64;
  if (b < 0 && a < kMinInt64 - b) return kMinInt64;
  return a + b;
}

struct DueRow {
  std::string origin;
  std::string owner;
  std::string reservation;
  std::string model;
  std::int64_t total = 0;
  std::uint32_t attempts = 0;
};

// Lives in the coroutine frame of usage_drain_loop and shares ownership of the collaborators, so
// the references handed to run_round and handle_row stay valid across suspensions.
struct Loop {
  std::shared_ptr<db::UsageOutbox> outbox;
  std::shared_ptr<UsageOutboxSignal> signal;
  std::shared_ptr<const auth::AuthTokenCache> tokens;
  DrainOptions options;
};

// What handling one row asks of the rest of the round.
struct RowStep {
  // Leaves the remaining rows for a later round without the deferral pause; a set `deferred` also
  // stops the round, but brings the pause and a log line.
  bool end_round = false;
  std::optional<std::string> deferred;
};

Result<bool> any_pending(Connection& db) {
  auto statement = db.prepare(kAnyPending);
  if (!statement) return Error{statement.error()};
  auto row = statement->step();
  if (!row) return Error{row.error()};
  if (!*row) return false;
  return statement->get_bool(0);
}

// The column indexes follow the select list of kSelectDue, so the two must change together. One
// unreadable column fails the whole batch.
Result<DueRow> read_due_row(const db::sqlite::Statement& statement) {
  DueRow row;
  auto origin = statement.get_text(0);
  if (!origin) return Error{origin.error()};
  auto owner = statement.get_text(1);
  if (!owner) return Error{owner.error()};
  auto reservation = statement.get_text(2);
  if (!reservation) return Error{reservation.error()};
  auto model = statement.get_text(3);
  if (!model) return Error{model.error()};
  auto total = statement.get_int64(4);
  if (!total) return Error{total.error()};
  auto attempts = statement.get_int64(5);
  if (!attempts) return Error{attempts.error()};
  // Checked before the narrowing cast below, which would otherwise wrap: a stored -1 would become
  // the largest attempt count.
  if (*attempts < 0 || *attempts > std::numeric_limits<std::uint32_t>::max())
    return error(fmt::format(fmt::runtime(kIntegerOutOfRange), *attempts, 5));
  row.origin = std::move(*origin);
  row.owner = std::move(*owner);
  row.reservation = std::move(*reservation);
  row.model = std::move(*model);
  row.total = *total;
  row.attempts = static_cast<std::uint32_t>(*attempts);
  return row;
}

// Deletes the confirmed rows untouched since before `cutoff`, then reads the
// due rows of this origin and owner, oldest due first.
Result<std::vector<DueRow>> clean_up_and_select(Connection& db, const std::string& origin, const std::string& owner,
                                                std::int64_t now, std::int64_t cutoff) {
  // Applies to confirmed rows of every origin and owner. With now = 10,000,000 and the standard
  // age of 2,592,000 seconds, rows last updated before 7,408,000 are deleted.
  if (auto deleted = db.execute(kDeleteOldAcknowledged, cutoff); !deleted) return Error{deleted.error()};
  auto statement = db.prepare(kSelectDue);
  if (!statement) return Error{statement.error()};
  if (auto bound = statement->bind_all(origin, owner, now, static_cast<std::int64_t>(kReportsPerRound)); !bound)
    return Error{bound.error()};
  std::vector<DueRow> rows;
  for (;;) {
    auto step = statement->step();
    if (!step) return Error{step.error()};
    if (!*step) break;
    auto row = read_due_row(*statement);
    if (!row) return Error{row.error()};
    rows.push_back(std::move(*row));
  }
  return rows;
}

// A numeric or missing id gives nullopt instead of a converted value, and run_round then defers
// the round.
std::optional<std::string> owner_id(const nlohmann::ordered_json& user) {
  if (!user.is_object()) return std::nullopt;
  auto id = user.find("id");
  if (id == user.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

backend::Request report_request(const DueRow& row, const std::string& token, std::chrono::milliseconds limit) {
  auto request = backend::Request::to_backend("POST", kUsageReportPath);
  // The row's own origin replaces the address set by to_backend, so a base address that changes in
  // mid-round cannot redirect a row already read.
  request.url = row.origin + std::string(kUsageReportPath);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["reservationId"] = row.reservation;
  body["model"] = row.model;
  body["totalTokens"] = row.total;
  // Ids come from the backend: an invalid byte must not stop the delivery.
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  request.json_body = true;
  request.bearer(token).whole_request_limit(limit);
  return request;
}

ReportOutcome classify(const Result<backend::Response>& reply) {
  ReportOutcome outcome;
  // The default outcome has no status, which the rules below treat as a failure that ends the
  // round and leaves the row unblocked.
  if (!reply) return outcome;
  if (reply->success()) {
    // With exceptions off, malformed JSON yields a discarded value that is not an object, so the
    // report simply counts as unconfirmed.
    const auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
    if (parsed.is_object()) {
      auto ok = parsed.find("ok");
      outcome.acknowledged = ok != parsed.end() && ok->is_boolean() && ok->get<bool>();
    }
    // The status stays absent even on a 2xx without a true `ok`. The row is then retried by
    // backoff, and a retry-after header on such a reply is not used.
    return outcome;
  }
  outcome.status = reply->status;
  outcome.retry_after = reply->header(kRetryAfterHeader);
  return outcome;
}

asio::awaitable<ReportOutcome> send_report(const DueRow& row, const std::string& token,
                                           std::chrono::milliseconds limit) {
  backend::Request request = report_request(row, token, limit);
  Result<backend::Response> reply = co_await backend::async_send(std::move(request), asio::use_awaitable);
  co_return classify(reply);
}

std::string status_text(const std::optional<int>& status) {
  return status ? fmt::format("Some({})", *status) : std::string("None");
}

// The cache is read afresh on each call, because the session token can change while the coroutine
// is suspended.
bool holds_token(const auth::AuthTokenCache& tokens, const std::string& token) {
  auto current = tokens.cached_session_token();
  return current && *current == token;
}

asio::awaitable<RowStep> handle_row(Loop& loop, const DueRow& row, const std::string& token) {
  // Locals that live across a co_await stay at function scope.
  RowStep step;
  ReportOutcome outcome;
  Result<void> stored;
  std::string refresh_token;
  std::int64_t delay = 0;
  bool blocked = false;
  std::int64_t now = 0;
  const DrainOptions& options = loop.options;

  // Checked before every send, so a sign-out or a change of user during the round stops further
  // reports under the old token. The row is left as it was, with no failed attempt counted.
  if (!holds_token(*loop.tokens, token)) {
    step.end_round = true;
    co_return step;
  }
  outcome = co_await send_report(row, token, options.report_limit);

  if (outcome.acknowledged) {
    stored = loop.outbox->with([&](Connection& db) -> Result<void> {
      auto changed = db.execute(kMarkAcknowledged, row.origin, row.owner, row.reservation, row.total);
      if (!changed) return Error{changed.error()};
      return {};
    });
    // Without the stored confirmation the row still counts as pending, so a later round sends its
    // total again.
    if (!stored) {
      step.deferred = stored.error();
      co_return step;
    }
    log::target(kLogTarget)->info(kReportAcknowledged);
    // The token is compared again because the send suspended the coroutine. The confirmation is
    // already stored, so a refresh that throws defers the round without losing it.
    if (options.refresh_usage && holds_token(*loop.tokens, token)) {
      refresh_token = token;
      co_await options.refresh_usage(std::move(refresh_token));
    }
    co_return step;
  }

  delay = retry_delay_seconds(outcome, row.attempts, options);
  blocked = blocks_row(outcome);
  // The time is read after the reply, so the delay runs from the failure and not from the start of
  // a send that may have taken the whole report limit.
  now = options.clock();
  stored = loop.outbox->with([&](Connection& db) -> Result<void> {
    auto changed = db.execute(kMarkFailed, row.origin, row.owner, row.reservation, saturating_add(now, delay), blocked);
    if (!changed) return Error{changed.error()};
    return {};
  });
  // If the failure cannot be stored, the row keeps its old next_attempt and is still due; the
  // deferral pause keeps it from being retried at once.
  if (!stored) {
    step.deferred = stored.error();
    co_return step;
  }
  log::target(kLogTarget)
      ->warn(fmt::runtime(kReportPending), status_text(outcome.status), blocked ? "true" : "false", delay);
  step.end_round = ends_round(outcome);
  co_return step;
}

// One round after its wait; answers the text of a deferral, if any.
asio::awaitable<std::optional<std::string>> run_round(Loop& loop) {
  // Locals that live across a co_await stay at function scope.
  std::optional<std::string> token;
  // A placeholder error, replaced by the lookup below before it is read.
  Result<nlohmann::ordered_json> user = error(std::string());
  std::optional<std::string> owner;
  std::string origin;
  std::int64_t now = 0;
  Result<std::vector<DueRow>> rows = std::vector<DueRow>{};
  RowStep step;
  const DrainOptions& options = loop.options;

  auto pending = loop.outbox->with([](Connection& db) { return any_pending(db); });
  // A failed check is treated like an empty outbox: no deferral is reported and the next round
  // checks again. Returning here also spares the session lookup when nothing is pending.
  if (!pending || !*pending) co_return std::nullopt;

  token = loop.tokens->cached_session_token();
  if (!token) co_return std::nullopt;

  user = co_await options.session_lookup(*token);
  if (!user) co_return user.error();
  owner = owner_id(*user);
  if (!owner) co_return std::string(kMissingOwner);

  // Read anew each round, so a changed API base takes effect without restarting the loop. Rows
  // stored under another origin stay in the outbox until that origin is in force again.
  origin = options.api_base ? options.api_base() : backend::api_base_url();
  now = options.clock();
  rows = loop.outbox->with([&](Connection& db) {
    return clean_up_and_select(db, origin, *owner, now, saturating_add(now, -options.cleanup_age_seconds));
  });
  if (!rows) co_return rows.error();

  // The rows sit in this coroutine's frame, so the reference given to handle_row outlives its
  // suspensions. Rows not reached keep their next_attempt and stay due.
  for (std::size_t i = 0; i < rows->size(); ++i) {
    step = co_await handle_row(loop, (*rows)[i], *token);
    if (step.deferred) co_return step.deferred;
    if (step.end_round) break;
  }
  co_return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether the next step would overflow. For 18446744073709551615 the last digit 5
    // passes, since 1844674407370955161 equals the bound; a last digit of 6 lowers the bound by
    // one and gives nullopt.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

std::int64_t retry_delay_seconds(const ReportOutcome& outcome, std::uint32_t attempts, const DrainOptions& options) {
  std::optional<std::uint64_t> asked;
  if (outcome.status && outcome.retry_after) asked = parse_retry_after_seconds(*outcome.retry_after);
  std::int64_t delay = 0;
  if (asked) {
    // Clamped before the cast, so a huge header value cannot turn negative. With the standard
    // options a header of 5 gives 30 seconds, and 7200 gives 3600 after the cap below.
    const auto seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(*asked, kMaxInt64));
    delay = std::max(seconds, options.retry_after_floor_seconds);
  } else {
    // The exponent is capped, which also keeps the shift in range. With a base of 30, attempts 0
    // gives 30 seconds, 3 gives 240, and 4 or more gives 480.
    const std::int64_t factor = std::int64_t{1} << std::min(attempts, kMaxDoublings);
    // Dividing the maximum by the factor detects overflow without performing the multiplication.
    delay = options.backoff_base_seconds > kMaxInt64 / factor ? kMaxInt64 : options.backoff_base_seconds * factor;
  }
  return std::min(delay, options.backoff_cap_seconds);
}

// An absent status never blocks, so a timeout or lost connection remains retryable.
bool blocks_row(const ReportOutcome& outcome) {
  return outcome.status && std::find(std::begin(kBlockingStatuses), std::end(kBlockingStatuses), *outcome.status) !=
                               std::end(kBlockingStatuses);
}

// Picks the failures likely to hit the following rows too: no usable reply, a rejected token, rate
// limiting or a server error. After a 404 or 409 the round goes on, though 404 blocks its row and
// 409 only delays it.
bool ends_round(const ReportOutcome& outcome) {
  if (!outcome.status) return true;
  const int status = *outcome.status;
  return status == 401 || status == 429 || (status >= 500 && status <= 599);
}

asio::awaitable<void> usage_drain_loop(std::shared_ptr<db::UsageOutbox> outbox,
                                       std::shared_ptr<UsageOutboxSignal> signal,
                                       std::shared_ptr<const auth::AuthTokenCache> tokens, DrainOptions options) {
  // Locals that live across a co_await stay at function scope.
  Loop loop{std::move(outbox), std::move(signal), std::move(tokens), std::move(options)};
  asio::steady_timer deferral(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  std::optional<std::string> deferred;

  // The wait comes first, so even the first round starts after a signal or the full round wait.
  // Its answer is dropped because either way a round follows.
  for (std::uint64_t round = 0; !loop.options.rounds || round < *loop.options.rounds; ++round) {
    (void)co_await loop.signal->wait(loop.options.round_wait);
    try {
      deferred = co_await run_round(loop);
    } catch (const std::exception& e) {
      // The text is kept for use below, since co_await is not allowed inside a catch handler.
      deferred = std::string(e.what());
    }
    if (!deferred) continue;
    log::target(kLogTarget)->warn(fmt::runtime(kFlushDeferred), *deferred);
    // A signal sent during this pause is kept as a permit, so the next wait returns at once.
    deferral.expires_after(loop.options.deferral_wait);
    // redirect_error puts a cancelled wait into ec instead of throwing, which would end the loop
    // from outside the try block.
    co_await deferral.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace kiru::usage_outbox
