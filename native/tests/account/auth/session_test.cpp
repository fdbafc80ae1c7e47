// refresh_token and validate_token through the dispatcher against the fake
// backend: the requests as the server sees them, every reply shape the token
// and the user are taken from, and the failures with their texts.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/json_body.h"
#include "support/account_fixture.h"

namespace kiru::account::testing {
namespace {

using SessionCommands = AccountFixture;

// One row of a table test: the reply the fake backend is given and the complete answer the command
// must produce from it.
struct ReplyCase {
  const char* name;
  Reply reply;
  std::string expected;  // the whole answer: "ok <json>" or "error <text>"
};

// Compares the whole string, so the "ok" or "error" prefix is checked along with the text. The
// case name is printed on a mismatch, since the loops reuse one line for many cases.
void expect_answer(const std::string& answer, const ReplyCase& c) { EXPECT_EQ(answer, c.expected) << c.name; }

// A body that is not JSON says only that: the parser's message could quote
// the body, and a reply cut short may hold a token.
const std::string kNotJson = rejected(std::string(backend::kReplyNotJson));

// The token under "session" is looked for first and the top-level one only when that is absent.
// Being present is what decides, not being usable.
TEST_F(SessionCommands, RefreshTakesTheTokenFromTheFirstPresentPlace) {
  // With {"session":{"token":42},"token":"text"} the search stops at 42 and fails, without going
  // on to "text". With {"session":{"id":1},"token":"top"} nothing is found under "session", so the
  // answer is "top". The 500 row carries a token too and still fails, because the status is judged
  // before the body.
  const std::vector<ReplyCase> cases = {
      {"session token", Reply::json(200, {{"session", {{"token", "fresh"}}}, {"token", "older"}}), ok("fresh")},
      {"top-level only", Reply::json(200, {{"token", "top"}}), ok("top")},
      {"session without a token", Reply::json(200, {{"session", {{"id", 1}}}, {"token", "top"}}), ok("top")},
      {"session token a number decides", Reply::json(200, {{"session", {{"token", 42}}}, {"token", "text"}}),
       rejected("No token in refresh response")},
      {"token null", Reply::json(200, {{"token", nullptr}}), rejected("No token in refresh response")},
      {"no token", Reply::json(200, {{"ok", true}}), rejected("No token in refresh response")},
      {"not an object", Reply::text(200, R"(["token"])", "application/json"), rejected("No token in refresh response")},
      {"not JSON", Reply::text(200, "<html>signed out</html>"), kNotJson},
      {"empty body", Reply::status_only(200), kNotJson},
      {"cut short", Reply::text(200, R"({"session":{"token":"tok-secret)", "application/json"), kNotJson},
      {"server error", Reply::json(500, {{"token", "ignored"}}), rejected("Token refresh failed: 500 Internal Server Error")},
      {"unauthorized", Reply::text(401, "no"), rejected("Token refresh failed: 401 Unauthorized")},
      {"unknown status", Reply::text(599, ""), rejected("Token refresh failed: 599 <unknown status code>")},
  };
  for (const auto& c : cases) {
    // The same path is routed anew for each case, so this must come before the call or the command
    // would get the previous case's reply.
    backend.route("POST", "/api/auth/electron/refresh", c.reply);
    expect_answer(call("refresh_token", {{"token", "old"}}), c);
  }
}

// A base with trailing slashes is treated in two ways: the request path keeps them, while Origin
// and Referer are built from the base without them. For a base ending in "///" the path starts
// with four slashes, Origin has none at its end and Referer has exactly one.
TEST_F(SessionCommands, RefreshSendsTheTokenWithOriginAndRefererOfTheTrimmedBase) {
  struct BaseCase {
    std::string base;
    std::string path;  // as the server receives it: the base is joined untrimmed
  };
  const std::vector<BaseCase> bases = {
      {backend.base_url(), "/api/auth/electron/refresh"},
      {backend.base_url() + "/", "//api/auth/electron/refresh"},
      {backend.base_url() + "///", "////api/auth/electron/refresh"},
  };
  for (const auto& b : bases) {
    base.set(b.base.c_str());
    // Drops the requests of the previous round, so that the count of one below speaks for this
    // base alone.
    backend.clear_requests();
    backend.route("POST", b.path, Reply::json(200, {{"token", "new"}}));
    // The quotes inside the token show that the body is properly escaped JSON and not pasted text;
    // the body check below expects them as \".
    ASSERT_EQ(call("refresh_token", {{"token", "old \"token\""}}), ok("new")) << b.base;

    ASSERT_EQ(backend.requests().size(), 1u) << b.base;
    const RecordedRequest seen = backend.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, b.path);
    EXPECT_EQ(seen.header("Origin"), backend.base_url()) << b.base;
    EXPECT_EQ(seen.header("Referer"), backend.base_url() + "/") << b.base;
    // Asks for all headers of this name, so a second Content-Type would fail the test where a
    // single lookup could miss it.
    EXPECT_EQ(seen.headers_named("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(seen.header("X-App-Client"), "KiruApp/1.2.1 kiru-shell");
    // For a refresh the old token travels in the body only.
    EXPECT_FALSE(seen.header("Authorization"));
    EXPECT_EQ(seen.body, R"({"token":"old \"token\""})");
  }
}

// The user is looked for at the top level, then under "data", then under "session"; when none of
// them has one, the whole reply is the answer. As with the token, presence decides, so a null or
// false user is an answer.
TEST_F(SessionCommands, ValidationAnswersTheUserByThePointerOrder) {
  // For {"data":"x","session":{"user":7}} there is no top-level user, "data" is a string and so
  // holds none, and "session" gives 7. For {"user":null,"data":{"user":"d"}} the search already
  // ends at the null.
  const std::vector<ReplyCase> cases = {
      // Key order of the reply is kept.
      {"no user anywhere: the whole reply", Reply::text(200, R"({"zid":"u1","email":"a@b.c"})", "application/json"),
       ok(Json::parse(R"({"zid":"u1","email":"a@b.c"})"))},
      {"top-level null wins", Reply::json(200, {{"user", nullptr}, {"data", {{"user", "d"}}}}), ok(nullptr)},
      {"top-level first", Reply::json(200, {{"user", {{"id", "t"}}}, {"data", {{"user", "d"}}}}), ok({{"id", "t"}})},
      {"data before session",
       Reply::json(200, {{"data", {{"user", {{"id", "d"}}}}}, {"session", {{"user", {{"id", "s"}}}}}}),
       ok({{"id", "d"}})},
      {"session user", Reply::json(200, {{"session", {{"user", {{"id", "s"}}}}}}), ok({{"id", "s"}})},
      {"data not an object is skipped", Reply::json(200, {{"data", "x"}, {"session", {{"user", 7}}}}), ok(7)},
      {"a user of any type", Reply::json(200, {{"data", {{"user", false}}}}), ok(false)},
      {"an array reply", Reply::text(200, "[1,2]", "application/json"), ok(Json::parse("[1,2]"))},
      {"not JSON", Reply::text(200, "ok"), kNotJson},
      {"refused", Reply::json(401, {{"user", "ignored"}}), rejected("Token validation failed: 401 Unauthorized")},
      {"server error", Reply::text(503, "down"), rejected("Token validation failed: 503 Service Unavailable")},
  };
  for (const auto& c : cases) {
    backend.route("GET", "/api/auth/get-session", c.reply);
    expect_answer(call("validate_token", {{"token", "tok"}}), c);
  }

  // The cases differ only in the reply, so the first recorded request stands for the rest.
  const RecordedRequest seen = backend.requests_to("/api/auth/get-session").at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.headers_named("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen.header("X-App-Client"), "KiruApp/1.2.1 kiru-shell");
  // The request has an empty body and yet carries the JSON content type checked above.
  EXPECT_EQ(seen.body, "");
}

// A missing key and a value of the wrong type are both turned down by the dispatcher, and the
// count of zero shows that the backend was not contacted.
TEST_F(SessionCommands, ArgumentsAreCheckedBeforeAnyRequest) {
  EXPECT_EQ(call("validate_token"),
            rejected("invalid args `token` for command `validate_token`: command validate_token missing required key token"));
  // Only the start is compared here, which leaves the wording of the type error open.
  EXPECT_TRUE(call("refresh_token", {{"token", 5}}).starts_with("error invalid args `token` for command `refresh_token`"));
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SessionCommands, ASessionReplyBeyondTheLimitFailsWithTheClientsTimeOut) {
  // The limit is shorter than the 300 ms header delay below, so the first reply must run out of
  // time.
  limit_requests(200ms);
  const std::vector<Reply> slow = {
      Reply::json(200, {{"user", "late"}}).delay_headers(300ms),
      // Headers in time, the body never finished: the limit covers the body too.
      Reply::sse_raw(R"({"user":)").then_stall(),
  };
  for (const auto& reply : slow) {
    backend.route("GET", "/api/auth/get-session", reply);
    const std::string answer = call("validate_token", {{"token", "tok"}});
    EXPECT_TRUE(answer.starts_with("error ")) << answer;
    EXPECT_NE(answer.find("timed out"), std::string::npos) << answer;
    // The time-out arrives as the client's own text; the "Token validation failed" prefix belongs
    // to replies that came back with a bad status.
    EXPECT_EQ(answer.find("Token validation failed"), std::string::npos) << answer;
  }
}

TEST_F(SessionCommands, AnUnreachableBackendAnswersTheClientsText) {
  // Port 1 on the loopback address is expected to have no listener, so the connection fails
  // without leaving the machine.
  base.set("http://127.0.0.1:1");
  for (const char* command : {"validate_token", "refresh_token"}) {
    const std::string answer = call(command, {{"token", "tok"}});
    EXPECT_TRUE(answer.starts_with("error ")) << command << ": " << answer;
    // Longer than the bare prefix means that a reason follows it. The wording depends on the
    // system, so it is not compared.
    EXPECT_GT(answer.size(), std::string("error ").size()) << command;
    EXPECT_EQ(answer.find("Token "), std::string::npos) << command << ": " << answer;
  }
}

// Calls the two coroutines without the dispatcher, so the results are plain values and not "ok" or
// "error" strings.
TEST_F(SessionCommands, FetchSessionUserServesOtherModulesDirectly) {
  backend.route("GET", "/api/auth/get-session", Reply::json(200, {{"session", {{"user", {{"id", "u9"}}}}}}));
  backend.route("POST", "/api/auth/electron/refresh", Reply::json(200, {{"session", {{"token", "t2"}}}}));
  // The optionals stay empty until the coroutine fills them, which lets the checks tell a
  // coroutine that did not finish from one that returned an error.
  std::optional<Result<Json>> user;
  std::optional<Result<std::string>> token;
  boost::asio::co_spawn(
      io(),
      [&]() -> boost::asio::awaitable<void> {
        user.emplace(co_await auth::fetch_session_user("tok"));
        token.emplace(co_await auth::refresh_session_token("tok"));
      },
      boost::asio::detached);
  // co_spawn only queues the coroutine. run() drives it to the end and returns when no work is
  // left, so the locals captured by reference are still alive throughout.
  io().run();
  ASSERT_TRUE(user && user->ok()) << (user ? user->error() : "not run");
  EXPECT_EQ(user->value(), Json({{"id", "u9"}}));
  ASSERT_TRUE(token && token->ok()) << (token ? token->error() : "not run");
  EXPECT_EQ(token->value(), "t2");
}

}  // namespace
}  // namespace kiru::account::testing
