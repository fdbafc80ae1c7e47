// get_usage_data and refresh_usage_data through the dispatcher against the
// fake backend: what is cached, sent to every window and answered for each
// kind of usage reply.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "net/json_body.h"
#include "support/account_fixture.h"

namespace kiru::account::testing {
namespace {

using UsageCommands = AccountFixture;

// The keys are not in alphabetical order. Answers are compared as text, so a step that sorted the
// keys on the way would show up as a difference.
const Json kUsage = Json::parse(R"({"quota":{"limit":1000,"used":250,"period":"month"},
                                    "tokens":{"globalTokensLimit":500},"allowed":true})");
// Sent exactly as written (Reply::json would sort the keys).
Reply usage_reply() { return Reply::text(200, kUsage.dump(), "application/json"); }
// This object is a normal answer, not an error: it tells the caller that no figures could be had.
const Json kUnavailable = Json::parse(R"({"allowed":false,"reason":"usage_unavailable"})");

TEST_F(UsageCommands, RefreshCachesSendsToEveryWindowAndAnswers) {
  backend.route("GET", "/api/usage", usage_reply());
  EXPECT_EQ(call("refresh_usage_data", {{"token", "tok"}}), ok(kUsage));

  // The whole list is compared, so a second event or one with another name fails as well.
  EXPECT_EQ(sent(), (std::vector<Sent>{{"usage:updated", kUsage}}));
  const RecordedRequest seen = backend.requests_to("/api/usage").at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("X-App-Client"), "KiruApp/1.2.1 kiru-shell");

  // The cache answers the same object, in the backend's key order.
  EXPECT_EQ(call("get_usage_data"), ok(kUsage));
}

// Reading is served from the cache alone. An empty cache answers null rather than an error, and
// the one request counted at the end belongs to the refresh, not to the three reads around it.
TEST_F(UsageCommands, GetUsageDataNeverFetches) {
  backend.route("GET", "/api/usage", Reply::json(200, {{"quota", {{"limit", 1}}}}));
  EXPECT_EQ(call("get_usage_data"), ok(nullptr));
  EXPECT_EQ(backend.request_count(), 0u);
  ASSERT_TRUE(call("refresh_usage_data", {{"token", "tok"}}).starts_with("ok "));
  EXPECT_EQ(call("get_usage_data"), ok({{"quota", {{"limit", 1}}}}));
  EXPECT_EQ(call("get_usage_data"), ok({{"quota", {{"limit", 1}}}}));
  EXPECT_EQ(backend.request_count(), 1u);
}

// One row of the tables below. The expired-session test leaves args empty and passes its own
// token, so args matters only where the token itself is being varied.
struct UsageCase {
  const char* name;
  std::optional<Reply> reply;  // none: no request is expected
  Json args;
};

// Answered, but the last real figures stay cached and nothing is sent.
TEST_F(UsageCommands, NoFiguresAnswerTheUnavailableObjectAndKeepTheCache) {
  backend.route("GET", "/api/usage", usage_reply());
  ASSERT_EQ(call("refresh_usage_data", {{"token", "tok"}}), ok(kUsage));
  // The event of the successful refresh is dropped here, so the empty list checked at the end
  // speaks for the cases alone.
  clear_sent();

  // A token that is missing, null or empty is answered without asking the backend. The last case
  // carries an extra key "x", yet the answer is exactly kUnavailable, so the backend's own marker
  // is replaced and not passed through.
  const std::vector<UsageCase> cases = {
      {"token left out", std::nullopt, Json::object()},
      {"token null", std::nullopt, {{"token", nullptr}}},
      {"token empty", std::nullopt, {{"token", ""}}},
      {"not found", Reply::json(404, {{"error", "no usage"}}), {{"token", "tok"}}},
      {"no content", Reply::status_only(204), {{"token", "tok"}}},
      {"null body", Reply::text(200, "null", "application/json"), {{"token", "tok"}}},
      {"not an object", Reply::text(200, "[1,2]", "application/json"), {{"token", "tok"}}},
      {"the backend's own marker", Reply::json(200, {{"allowed", false}, {"reason", "usage_unavailable"}, {"x", 1}}),
       {{"token", "tok"}}},
  };
  for (const auto& c : cases) {
    // Requests are counted per case, so the earlier ones must be forgotten first.
    backend.clear_requests();
    // Cases without a reply leave the working route from the start in place. A request sent by
    // mistake would therefore succeed and be counted, not fail unnoticed.
    if (c.reply) backend.route("GET", "/api/usage", *c.reply);
    EXPECT_EQ(call("refresh_usage_data", c.args), ok(kUnavailable)) << c.name;
    EXPECT_EQ(backend.request_count(), c.reply ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(sent(), std::vector<Sent>{});
  // The figures from before the cases are still there: an answer without figures never overwrites
  // real ones.
  EXPECT_EQ(call("get_usage_data"), ok(kUsage));
}

// Expiry is recognised from the status 401, from the code UNAUTHORIZED in body or header, or from
// the reason "expired", even in a 200 reply. Unlike an unavailable answer it is rejected, so the
// caller can ask for a new sign-in.
TEST_F(UsageCommands, AnExpiredSessionAnswersAnErrorNamingTheExpiry) {
  const std::vector<UsageCase> cases = {
      {"401", Reply::text(401, "Unauthorized"), {}},
      {"code in the body", Reply::json(403, {{"code", "UNAUTHORIZED"}, {"message", "expired"}}), {}},
      {"code in the header", Reply::text(403, "").with_error_code("UNAUTHORIZED"), {}},
      {"reason in the body", Reply::json(400, {{"reason", "expired"}}), {}},
      {"a 2xx refusal", Reply::json(200, {{"allowed", false}, {"reason", "expired"}}), {}},
  };
  for (const auto& c : cases) {
    backend.route("GET", "/api/usage", *c.reply);
    const std::string answer = call("refresh_usage_data", {{"token", "tok"}});
    EXPECT_TRUE(answer.starts_with("error ")) << c.name << ": " << answer;
    EXPECT_NE(answer.find(R"("reason":"expired")"), std::string::npos) << c.name << ": " << answer;
  }
  // The route of the last case is still set, so this checks the full error text for the 200
  // refusal.
  EXPECT_EQ(call("refresh_usage_data", {{"token", "tok"}}),
            rejected(R"({"reason":"expired","message":"Your session has expired. Please sign in again."})"));
  EXPECT_EQ(sent(), std::vector<Sent>{});
  EXPECT_EQ(call("get_usage_data"), ok(nullptr));
}

// A failure with a code answers code, message and status, and one without a code answers the
// status and the body text. None of them reaches the cache or the windows.
TEST_F(UsageCommands, OtherFailuresAnswerTheirTextAndChangeNothing) {
  backend.route("GET", "/api/usage", Reply::text(500, "boom"));
  EXPECT_EQ(call("refresh_usage_data", {{"token", "tok"}}), rejected("Chat API error: 500 Internal Server Error — boom"));

  backend.route("GET", "/api/usage", Reply::json(429, {{"code", "QUOTA_EXCEEDED"}, {"message", "later"}}));
  EXPECT_EQ(call("refresh_usage_data", {{"token", "tok"}}), rejected("QUOTA_EXCEEDED: later (429 Too Many Requests)"));

  // The body is JSON cut off in the middle of a string. The answer must equal the fixed text, so
  // no part of the body, here "tok-secret", may appear in it.
  backend.route("GET", "/api/usage", Reply::text(200, "{\"quota\":\"tok-secret"));
  EXPECT_EQ(call("refresh_usage_data", {{"token", "tok"}}), rejected(std::string(backend::kReplyNotJson)));

  // The headers come after 300 ms, beyond the limit of 200 ms, so the request ends before a reply
  // that would otherwise be good.
  limit_requests(200ms);
  backend.route("GET", "/api/usage", usage_reply().delay_headers(300ms));
  const std::string late = call("refresh_usage_data", {{"token", "tok"}});
  EXPECT_NE(late.find("timed out"), std::string::npos) << late;

  // From here on requests go to a port where nothing is expected to listen, so steps that need the
  // fake backend must come before this one.
  base.set("http://127.0.0.1:1");
  const std::string unreachable = call("refresh_usage_data", {{"token", "tok"}});
  EXPECT_TRUE(unreachable.starts_with("error ")) << unreachable;

  EXPECT_EQ(sent(), std::vector<Sent>{});
  EXPECT_EQ(call("get_usage_data"), ok(nullptr));
}

TEST_F(UsageCommands, APoisonedCacheAnswersItsTextAndSendsNothing) {
  backend.route("GET", "/api/usage", usage_reply());
  // Throwing inside with() poisons the cache lock for good. Both commands then answer the lock's
  // text, and a refresh that cannot store its figures must not announce them to the windows
  // either.
  EXPECT_THROW((void)cache->with([](std::optional<Json>&) { throw std::runtime_error("failed inside"); }),
               std::runtime_error);
  EXPECT_EQ(call("get_usage_data"), rejected("poisoned lock: another task failed inside"));
  EXPECT_EQ(call("refresh_usage_data", {{"token", "tok"}}), rejected("poisoned lock: another task failed inside"));
  EXPECT_EQ(sent(), std::vector<Sent>{});
}

TEST_F(UsageCommands, RefreshUsageServesOtherModulesWithTheirOwnEmitter) {
  backend.route("GET", "/api/usage", usage_reply());
  std::vector<Sent> seen;
  // The optional tells a coroutine that never answered from one that answered an error. Being
  // detached, it would drop an exception and leave this empty, which the check below reports as
  // "not run".
  std::optional<Result<Json>> answer;
  boost::asio::co_spawn(
      io(),
      [&]() -> boost::asio::awaitable<void> {
        answer.emplace(co_await usage::refresh_usage(
            *cache, [&](std::string_view event, const Json& payload) { seen.push_back({std::string(event), payload}); },
            "tok"));
      },
      boost::asio::detached);
  // run() returns when the coroutine has finished, which keeps the locals it captured by reference
  // alive for long enough.
  io().run();
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "not run");
  EXPECT_EQ(answer->value(), kUsage);
  EXPECT_EQ(seen, (std::vector<Sent>{{"usage:updated", kUsage}}));
  // The command reads the same cache object that was handed to refresh_usage, so both ways in
  // share one set of figures.
  EXPECT_EQ(call("get_usage_data"), ok(kUsage));
}

}  // namespace
}  // namespace kiru::account::testing
