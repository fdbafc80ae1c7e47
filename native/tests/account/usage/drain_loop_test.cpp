// Rounds of the delivery loop against the fake backend, with the real
// session lookup and usage refresh: what is sent, in which order, what is
// stored after each outcome, and what is logged.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/api_base.h"
#include "core/state/guarded.h"
#include "account/usage/outbox_fixture.h"

namespace kiru::usage_outbox::testing {
namespace {

// Each test seeds rows, scripts the backend, runs a fixed number of rounds and then checks the
// stored rows, the received requests and the log. Requests and log lines pile up over the rounds
// of a test, so a second run_rounds is checked against the reports of both, unless reset() comes
// between.
class UsageOutboxRound : public OutboxFixture {
 protected:
  // Back to an empty file, no recorded request and no log line.
  void reset() {
    // The rows go, but the token, the backend's routes and the recorded usage events stay. A loop
    // over cases therefore sets its token or route again on every pass.
    auto cleared = outbox->with([](db::sqlite::Connection& c) { return c.exec("DELETE FROM listen_usage_outbox"); });
    ASSERT_TRUE(cleared.ok());
    backend.clear_requests();
    log_stream.str("");
  }
  // Answers reports by reservation id; the others are confirmed.
  void answer_reports(std::function<std::optional<Reply>(const std::string& reservation)> script) {
    // The script runs after the report has arrived and before its answer goes out. Tests use that
    // moment to raise a total or change the token while a report is under way.
    backend.route("POST", std::string(kUsageReportPath), [script](const RecordedRequest& r) {
      auto scripted = script(r.json().value("reservationId", ""));
      return scripted ? *scripted : Reply::json(200, {{"ok", true}});
    });
  }
};

TEST_F(UsageOutboxRound, ReportsAPendingTotalAndRecordsTheConfirmation) {
  auto row = pending("r1", 500);
  // Three earlier failures and a retry time already past: the row is due, and the zeros expected
  // further down can only come from the confirmation, not from the defaults of a fresh row.
  row.attempts = 3;
  row.next_attempt = kNow - 5;
  insert_row(*outbox, row);

  run_rounds(1);

  auto sessions = backend.requests_to(auth::kSessionPath);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].header("authorization"), "Bearer tok");
  auto sent = backend.requests_to(kUsageReportPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"reservationId":"r1","model":"gpt-realtime-mini","totalTokens":500})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("x-app-client"), backend::client_identification());
  EXPECT_EQ(sent[0].header("content-type"), "application/json");

  auto stored = read_rows(*outbox).at("r1");
  EXPECT_EQ(stored.acknowledged, 500);
  EXPECT_EQ(stored.attempts, 0);
  EXPECT_EQ(stored.next_attempt, 0);
  EXPECT_EQ(stored.updated_at, kNow) << "a confirmation is not a change of the total";
  EXPECT_EQ(log_lines(), std::vector<std::string>{"info [usage-outbox] report_acknowledged"});

  // The usage display was asked for fresh numbers with the round's token.
  auto refreshes = backend.requests_to(usage::kUsagePath);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(events, std::vector<std::string>{R"(usage:updated {"quota":7})"});

  // Raised after its confirmation: reported again with the new total.
  ASSERT_TRUE(raise_usage_total(*outbox, *signal, origin(), "r1", 800, [] { return kNow + 1; }).ok());
  // The raise leaves 500 acknowledged against a total of 800, which makes the row pending again.
  // The report carries the whole new total, not the difference of 300.
  run_rounds(1);
  EXPECT_EQ(reports(), (std::vector<Report>{{"r1", 500}, {"r1", 800}}));
  EXPECT_EQ(read_rows(*outbox).at("r1").acknowledged, 800);
}

TEST_F(UsageOutboxRound, ARaiseWhileItsReportIsOnTheWayStaysPending) {
  insert_row(*outbox, pending("r1", 500));
  // The listening session reports more usage while the backend answers.
  answer_reports([this](const std::string&) {
    EXPECT_TRUE(raise_usage_total(*outbox, *signal, origin(), "r1", 900, [] { return kNow + 1; }).ok());
    return std::nullopt;
  });
  // The report leaves with 500 and the stored total becomes 900 before the answer comes back. If
  // the confirmation copied the stored total instead of the sent one, 400 tokens would never be
  // reported.
  run_rounds(1);
  auto r = read_rows(*outbox).at("r1");
  EXPECT_EQ(r.acknowledged, 500) << "only the total that was sent counts as confirmed";
  EXPECT_EQ(r.total, 900);

  // The script is still installed and raises to 900 once more. An equal total is accepted and
  // changes nothing, so this confirmation settles the row.
  run_rounds(1);
  EXPECT_EQ(reports(), (std::vector<Report>{{"r1", 500}, {"r1", 900}}));
  EXPECT_EQ(read_rows(*outbox).at("r1").acknowledged, 900);
}

// Two rows are due in each case: "a" gets the scripted reply and "b" would be confirmed. Whether
// "b" was reported shows if the round went on after the failure of "a".
TEST_F(UsageOutboxRound, EachOutcomeBacksOffBlocksOrEndsTheRoundAsItShould) {
  struct Case {
    std::string name;
    Reply reply;
    std::int64_t attempts;  // before the report
    // Seconds from the fixed clock to the next attempt, also logged as retry_seconds.
    std::int64_t delay;
    // A blocked row still gets a retry time and a higher attempts count, but later rounds pass
    // over it.
    bool blocked;
    std::string status;  // as logged
    bool round_goes_on;
  };
  // Without a usable Retry-After the delay is 30 seconds doubled for each earlier attempt and
  // capped at 480: 0 gives 30, 1 gives 60, 2 gives 120, 4 and 9 both give 480. A Retry-After in
  // seconds replaces that and is held between 30 and 3600, so 5 becomes 30 even after three
  // attempts and 7200 becomes 3600. A date is ignored. Only 404, 410 and 422 block the row. These
  // and 418 concern one report, so the round goes on; the others end it.
  const std::vector<Case> cases = {
      {"ok false on 200", Reply::json(200, {{"ok", false}}), 2, 120, false, "None", false},
      {"ok as a text", Reply::json(200, {{"ok", "true"}}), 0, 30, false, "None", false},
      {"2xx that is not JSON", Reply::text(200, "fine"), 1, 60, false, "None", false},
      {"2xx array", Reply::json(201, nlohmann::json::array({true})), 0, 30, false, "None", false},
      {"503 retry-after 5", Reply::json(503, {}).with_header("Retry-After", "5"), 3, 30, false, "Some(503)", false},
      {"503 retry-after 7200", Reply::json(503, {}).with_header("Retry-After", "7200"), 0, 3600, false, "Some(503)",
       false},
      {"503 retry-after date", Reply::json(503, {}).with_header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"), 1, 60,
       false, "Some(503)", false},
      {"429 retry-after +45", Reply::json(429, {}).with_header("Retry-After", "+45"), 0, 45, false, "Some(429)", false},
      {"401", Reply::json(401, {{"code", "UNAUTHORIZED"}}), 4, 480, false, "Some(401)", false},
      {"500 after many attempts", Reply::status_only(500), 9, 480, false, "Some(500)", false},
      {"404", Reply::text(404, "no"), 0, 30, true, "Some(404)", true},
      {"422 retry-after 90", Reply::json(422, {}).with_header("Retry-After", "90"), 0, 90, true, "Some(422)", true},
      {"410", Reply::status_only(410), 2, 120, true, "Some(410)", true},
      {"418", Reply::status_only(418), 0, 30, false, "Some(418)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto first = pending("a", 70);
    first.attempts = c.attempts;
    // Both rows have next_attempt 0, so the older change decides and "a" is sent before "b". With
    // the order reversed, "b" would be confirmed in every case and prove nothing.
    first.updated_at = kNow - 10;
    insert_row(*outbox, first);
    insert_row(*outbox, pending("b", 90));
    // Capturing the case by reference is fine here because the rounds finish within this pass of
    // the loop.
    answer_reports([&c](const std::string& id) { return id == "a" ? std::optional<Reply>(c.reply) : std::nullopt; });

    run_rounds(1);

    auto rows = read_rows(*outbox);
    const auto& a = rows.at("a");
    EXPECT_EQ(a.acknowledged, 0);
    EXPECT_EQ(a.attempts, c.attempts + 1);
    EXPECT_EQ(a.next_attempt, kNow + c.delay);
    EXPECT_EQ(a.blocked, c.blocked ? 1 : 0);
    // A round that ends early leaves "b" unsent with 0 acknowledged; otherwise its full 90 is
    // confirmed.
    EXPECT_EQ(rows.at("b").acknowledged, c.round_goes_on ? 90 : 0);
    std::vector<std::string> expected_log = {"warning [usage-outbox] report_pending status=" + c.status +
                                             " blocked=" + (c.blocked ? "true" : "false") +
                                             " retry_seconds=" + std::to_string(c.delay)};
    if (c.round_goes_on) expected_log.push_back("info [usage-outbox] report_acknowledged");
    EXPECT_EQ(log_lines(), expected_log);
    // The usage refresh follows a round that confirmed something. When "a" fails and ends the
    // round, nothing was confirmed and no refresh is sent.
    EXPECT_EQ(backend.requests_to(usage::kUsagePath).size(), c.round_goes_on ? 1u : 0u);
  }
}

TEST_F(UsageOutboxRound, AReportPastItsTimeLimitCountsAsNoStatus) {
  insert_row(*outbox, pending("a", 70));
  insert_row(*outbox, pending("b", 90));
  answer_reports([](const std::string& id) {
    return id == "a" ? std::optional<Reply>(Reply::json(200, {{"ok", true}}).delay_headers(5s)) : std::nullopt;
  });
  auto o = options();
  // The reply would be a valid confirmation, but its headers take 5 seconds against a limit of 100
  // milliseconds. It has to be treated like a failed connection.
  o.report_limit = 100ms;
  run(std::move(o));

  auto rows = read_rows(*outbox);
  EXPECT_EQ(rows.at("a").acknowledged, 0);
  // The first delay of 30 seconds counts from the fixed clock, so the real time spent waiting does
  // not shift it.
  EXPECT_EQ(rows.at("a").next_attempt, kNow + 30);
  EXPECT_EQ(rows.at("b").acknowledged, 0) << "a failure without a status ends the round";
  EXPECT_EQ(log_lines(), std::vector<std::string>{
                             "warning [usage-outbox] report_pending status=None blocked=false retry_seconds=30"});
}

TEST_F(UsageOutboxRound, TenDueRowsARoundEarliestDueFirstThenTheOlderChange) {
  // next_attempt and updated_at chosen against the insertion order; the
  // ties on next_attempt are broken by updated_at.
  struct Seed {
    std::string id;
    std::int64_t next_attempt;
    std::int64_t updated_at;
  };
  // Eleven due rows, one more than a round takes. "b" precedes "a" at 0, and "d" precedes "e" at
  // 30, both through the older updated_at. "i" has the oldest change of all but comes ninth,
  // because next_attempt is compared first. "k" is due exactly at kNow, which still counts as due.
  const std::vector<Seed> seeds = {
      {"k", kNow, kNow - 1}, {"c", 20, kNow - 50},  {"a", 0, kNow - 10},   {"f", 40, kNow - 5},
      {"b", 0, kNow - 20},   {"e", 30, kNow - 1},   {"h", 60, kNow},       {"d", 30, kNow - 2},
      {"g", 50, kNow},       {"j", kNow - 1, kNow}, {"i", 70, kNow - 100},
  };
  for (const auto& s : seeds) {
    auto row = pending(s.id, 10);
    row.next_attempt = s.next_attempt;
    row.updated_at = s.updated_at;
    insert_row(*outbox, row);
  }
  // Never part of this user's rounds: not due, blocked, another user, another origin.
  auto later = pending("later", 10);
  // One second past the clock is enough to be left out, the counterpart of "k" at exactly kNow.
  later.next_attempt = kNow + 1;
  insert_row(*outbox, later);
  auto blocked = pending("blocked", 10);
  blocked.blocked = 1;
  insert_row(*outbox, blocked);
  auto other_user = pending("other-user", 10);
  other_user.owner = "u2";
  insert_row(*outbox, other_user);
  auto other_origin = pending("other-origin", 10);
  other_origin.origin = "https://elsewhere.example";
  insert_row(*outbox, other_origin);

  run_rounds(1);
  // Collects the reservations of all reports so far, so the second check expects the first ten
  // again with "k" behind them.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& r : reports()) out.push_back(r.reservation);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "c", "d", "e", "f", "g", "h", "i", "j"}));

  // The ten confirmed rows are no longer pending, which leaves room for "k".
  run_rounds(1);
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));

  // Only rows this user cannot send are left: looked up, nothing reported.
  run_rounds(1);
  EXPECT_EQ(reports().size(), 11u);
  // One lookup per round: the user id is not kept from one round to the next.
  EXPECT_EQ(session_lookups(), 3u);
  auto rows = read_rows(*outbox);
  for (const char* id : {"later", "blocked", "other-user", "other-origin"})
    EXPECT_EQ(rows.at(id).acknowledged, 0) << id;
}

// The clean-up deletes a row when its total is fully acknowledged and its last change lies more
// than thirty days back. Age alone is not enough, as an unconfirmed total would be lost.
TEST_F(UsageOutboxRound, CleanUpDeletesConfirmedRowsUntouchedForThirtyDays) {
  const std::int64_t thirty_days = 2'592'000;
  auto confirmed = [&](std::string id, std::int64_t updated_at) {
    auto row = pending(std::move(id), 5);
    row.acknowledged = 5;
    row.updated_at = updated_at;
    return row;
  };
  insert_row(*outbox, confirmed("old", kNow - thirty_days - 1));
  // The limit is strict: a row changed exactly 2,592,000 seconds ago stays, and one second older
  // goes.
  insert_row(*outbox, confirmed("exactly-thirty-days", kNow - thirty_days));
  // Rows of another user and origin are cleaned up too, although the round never reports them.
  auto elsewhere = confirmed("old-elsewhere", kNow - thirty_days - 1);
  elsewhere.origin = "https://elsewhere.example";
  elsewhere.owner = "u2";
  insert_row(*outbox, elsewhere);
  // A reservation without usage has 0 of 0 acknowledged. That counts as confirmed, so it is
  // deleted like the others.
  auto registered = pending("registered-only", 0);
  registered.updated_at = kNow - thirty_days - 1;
  insert_row(*outbox, registered);
  auto blocked = pending("old-blocked", 5);
  blocked.blocked = 1;
  blocked.updated_at = kNow - 3 * thirty_days;
  insert_row(*outbox, blocked);
  // This row has two jobs: it must survive despite its age, and as the only unblocked, unconfirmed
  // row it gets the round past its first check. Without it the round would stop before the
  // clean-up.
  auto waiting = pending("waiting", 5);
  waiting.next_attempt = kNow + 100;
  waiting.updated_at = kNow - 3 * thirty_days;
  insert_row(*outbox, waiting);

  // Nothing due: the round still gets as far as the clean-up.
  run_rounds(1);
  EXPECT_TRUE(reports().empty());
  std::vector<std::string> left;
  // The map is sorted by reservation, so the expected list is alphabetical rather than in
  // insertion order.
  for (const auto& [id, row] : read_rows(*outbox)) left.push_back(id);
  EXPECT_EQ(left, (std::vector<std::string>{"exactly-thirty-days", "old-blocked", "waiting"}));
}

TEST_F(UsageOutboxRound, WithNoPendingRowNothingIsSentAtAll) {
  auto confirmed = pending("confirmed", 5);
  confirmed.acknowledged = 5;
  // Old enough for the clean-up to delete it, so finding it afterwards shows that the round
  // stopped before that step.
  confirmed.updated_at = 0;
  insert_row(*outbox, confirmed);
  auto blocked = pending("blocked", 5);
  blocked.blocked = 1;
  insert_row(*outbox, blocked);

  run_rounds(3);
  EXPECT_EQ(backend.request_count(), 0u) << "not even the session lookup";
  EXPECT_EQ(read_rows(*outbox).size(), 2u) << "the clean-up did not run either";
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(UsageOutboxRound, WithoutATokenTheRoundEndsSilently) {
  insert_row(*outbox, pending("r1", 5));
  // The row is due and unblocked, so the missing token is the only reason that nothing is sent.
  tokens->set_cached_session_token(std::nullopt);
  run_rounds(2);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(UsageOutboxRound, AFailedOutboxLockSkipsTheRoundSilently) {
  insert_row(*outbox, pending("r1", 5));
  // The exception passes through with() to the caller and leaves the outbox unusable for later
  // calls. The rounds below must cope with that without throwing, since run() would pass an
  // exception on to the test.
  EXPECT_THROW((void)outbox->with([](db::sqlite::Connection&) -> int { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  run_rounds(2);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(UsageOutboxRound, ATokenChangeMidRoundEndsTheDelivery) {
  // Another user's token and a sign-out must have the same effect: the token held by the round is
  // no longer the current one.
  for (std::optional<std::string> next : {std::optional<std::string>("tok2"), std::optional<std::string>()}) {
    SCOPED_TRACE(next.value_or("signed out"));
    reset();
    // The previous pass left another token behind, and the round has to start with the old one.
    tokens->set_cached_session_token("tok");
    auto first = pending("a", 10);
    // Changes at kNow - 2, kNow - 1 and kNow fix the order as "a", "b", "c", so the token changes
    // with two rows still to send.
    first.updated_at = kNow - 2;
    insert_row(*outbox, first);
    auto second = pending("b", 20);
    second.updated_at = kNow - 1;
    insert_row(*outbox, second);
    insert_row(*outbox, pending("c", 30));
    // The user changes while the first report is on its way.
    answer_reports([this, next](const std::string& id) {
      if (id == "a") tokens->set_cached_session_token(next);
      return std::nullopt;
    });

    run_rounds(1);
    EXPECT_EQ(reports(), (std::vector<Report>{{"a", 10}}));
    auto rows = read_rows(*outbox);
    EXPECT_EQ(rows.at("a").acknowledged, 10) << "the answer to the sent report still counts";
    EXPECT_EQ(rows.at("b").acknowledged, 0);
    EXPECT_EQ(rows.at("b").attempts, 0) << "the rows left are untouched";
    EXPECT_EQ(rows.at("c").acknowledged, 0);
    EXPECT_TRUE(backend.requests_to(usage::kUsagePath).empty()) << "no refresh with the old token";
  }
}

// Before anything is reported, the round needs a user with a text id and rows it can read. If
// either is missing, the round is put off with one warning and the row stays as it was.
TEST_F(UsageOutboxRound, AFailedLookupOrAUserWithoutIdDefersTheRound) {
  struct Case {
    std::string name;
    Reply session;
    std::string deferred;  // empty: the round delivers
    std::int64_t attempts = 0;
  };
  // A numeric id is not converted to text. The user may stand under "user", under "data" and
  // "user", or be the whole reply. In the last case the lookup succeeds, but the stored -1 is
  // refused when the row is read.
  const std::vector<Case> cases = {
      {"401", Reply::json(401, {{"code", "UNAUTHORIZED"}}), "Token validation failed: 401 Unauthorized"},
      {"numeric id", Reply::json(200, {{"user", {{"id", 7}}}}), "Missing authenticated usage owner"},
      {"null user", Reply::json(200, {{"user", nullptr}}), "Missing authenticated usage owner"},
      {"no id", Reply::json(200, {{"user", {{"name", "x"}}}}), "Missing authenticated usage owner"},
      {"the whole reply is the user", Reply::json(200, {{"id", "u1"}}), ""},
      {"data user", Reply::json(200, {{"data", {{"user", {{"id", "u1"}}}}}}), ""},
      {"a stored attempts count out of range", Reply::json(200, {{"user", {{"id", "u1"}}}}),
       "Integer -1 out of range at index 5", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto row = pending("r1", 5);
    row.attempts = c.attempts;
    insert_row(*outbox, row);
    backend.route("GET", std::string(auth::kSessionPath), c.session);

    run_rounds(1);
    if (c.deferred.empty()) {
      EXPECT_EQ(reports(), (std::vector<Report>{{"r1", 5}}));
      continue;
    }
    EXPECT_TRUE(reports().empty());
    // A deferred round is not a delivery attempt, so the count and with it the later backoff do
    // not grow.
    EXPECT_EQ(read_rows(*outbox).at("r1").attempts, c.attempts);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"warning [usage-outbox] flush_deferred: " + c.deferred});
  }
}

TEST_F(UsageOutboxRound, TheLoopGoesOnAfterADeferredRound) {
  insert_row(*outbox, pending("r1", 5));
  std::atomic<int> lookups{0};
  backend.route("GET", std::string(auth::kSessionPath), [&lookups](const RecordedRequest&) {
    // Only the first lookup fails. The second round starts at once because options() sets the
    // deferral wait to zero.
    return lookups++ == 0 ? Reply::status_only(503) : Reply::json(200, {{"user", {{"id", "u1"}}}});
  });
  run_rounds(2);
  EXPECT_EQ(read_rows(*outbox).at("r1").acknowledged, 5);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "warning [usage-outbox] flush_deferred: Token validation failed: 503 Service Unavailable",
                             "info [usage-outbox] report_acknowledged"}));
}

TEST_F(UsageOutboxRound, ARaiseEndsTheRoundWait) {
  // The raise names no owner. The "u1" that the looked-up user has to match comes from this
  // registration.
  ASSERT_TRUE(register_usage_reservation(*outbox, origin(), "u1", "r1", [] { return kNow; }).ok());
  ASSERT_TRUE(raise_usage_total(*outbox, *signal, origin(), "r1", 42, [] { return kNow; }).ok());
  auto o = options();
  // The raise came before the loop started, so the signal has to remember it. Otherwise run()
  // would not return for an hour.
  o.round_wait = std::chrono::hours(1);
  run(std::move(o));
  EXPECT_EQ(reports(), (std::vector<Report>{{"r1", 42}}));
}

}  // namespace
}  // namespace kiru::usage_outbox::testing
