// The backend client against the loopback fake backend: the request as it
// reaches the server, the error texts of refused requests, time limits and
// streamed bodies.

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "net/api_base.h"
#include "net/error_text.h"
#include "net/http_client.h"
#include "core/encoding/text.h"
#include "read_through_pipe.h"
#include "core/encoding/utf8.h"

namespace kiru::backend {
namespace {

using testing::FakeBackend;
using testing::Reply;
using namespace std::chrono_literals;

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  // A null value unsets the variable, while an empty string sets it to empty. The tests rely on
  // the difference, as the two lead to different base addresses.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string at once, because the pointer from getenv may become
    // invalid with the setenv that follows.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // A variable that was not set before is removed again, not left empty. Nested objects restore
  // correctly because they are destroyed in reverse order.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive the object. String literals do.
  const char* name_;
  std::optional<std::string> old_;
};

class BackendClient : public ::testing::Test {
 protected:
  // Must stay declared before base, whose initialiser asks the running backend for its address. It
  // is also destroyed after the variable has been restored.
  FakeBackend backend;
  ScopedEnv base{"KIRU_API_URL_DEV", backend.base_url().c_str()};
};

TEST(ApiBase, ReadsTheOverrideAsItStandsOnEveryCall) {
  {
    ScopedEnv unset("KIRU_API_URL_DEV", nullptr);
    EXPECT_EQ(api_base_url(), std::string(production_origin()));
    EXPECT_TRUE(api_base_url().starts_with("https://"));
    EXPECT_FALSE(api_base_url().ends_with("/"));
  }
  {
    ScopedEnv slash("KIRU_API_URL_DEV", "http://127.0.0.1:9/");
    // Base and path are joined as they are: a trailing slash in the override gives a double slash,
    // and nothing tidies it up.
    EXPECT_EQ(api_url("/api/ai/openai/stream"), "http://127.0.0.1:9//api/ai/openai/stream");
  }
  {
    ScopedEnv empty("KIRU_API_URL_DEV", "");
    // An empty override counts as set, so the result is the bare path and not the production
    // address.
    EXPECT_EQ(api_url("/api/auth/get-session"), "/api/auth/get-session");
  }
  {
    ScopedEnv not_unicode("KIRU_API_URL_DEV", "http://h\xff/");
    // The byte 0xFF can't occur in UTF-8, so this override is treated as if it were not set.
    EXPECT_EQ(api_base_url(), std::string(production_origin()));
  }
}

TEST(ApiBase, IdentificationAndBearerValues) {
  EXPECT_EQ(client_identification(), "KiruApp/1.2.1 kiru-shell");
  // The token is not trimmed: its leading space follows the one after "Bearer", which makes two.
  EXPECT_EQ(bearer_value(" a b "), "Bearer  a b ");
}

TEST_F(BackendClient, SendsTheStandardHeadersInOrderThenTheRequestsOwn) {
  backend.route("POST", "/api/ai/claude/stream", Reply::json(200, {{"ok", true}}));
  auto request = Request::to_backend("POST", "/api/ai/claude/stream")
                     .bearer("tok-1")
                     .header(kUsageFeatureHeader, kUsageFeatureAsk)
                     .json(nlohmann::ordered_json{{"b", 1}, {"a", "é"}});
  auto response = send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(response->header("content-type"), "application/json");

  ASSERT_EQ(backend.requests().size(), 1u);
  const auto seen = backend.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("X-App-Client"), "KiruApp/1.2.1 kiru-shell");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(seen.header("X-Kiru-Usage-Feature"), "ask");
  EXPECT_EQ(seen.headers_named("Content-Type"), std::vector<std::string>{"application/json"});
  // ordered_json keeps "b" before "a", where the plain json type would sort them. The comparison
  // also shows that "é" is sent as raw UTF-8 and not as an escape.
  EXPECT_EQ(seen.body, R"({"b":1,"a":"é"})");

  std::vector<std::string> names;
  for (const auto& h : request.wire_headers()) names.push_back(h.name);
  // The order is checked on the request's own list. The lookups by name above would pass in any
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"X-App-Client", "Authorization", "X-Kiru-Usage-Feature", "Content-Type"}));
}

TEST_F(BackendClient, RequestsWithoutTokenOrBodyCarryOnlyWhatTheyName) {
  backend.route("POST", "/api/auth/electron/exchange", Reply::json(200, nlohmann::json::object()));
  backend.route("GET", "/api/auth/get-session", Reply::json(200, nlohmann::json::object()));
  // A caller's own Content-Type is not doubled.
  ASSERT_TRUE(send(Request::to_backend("POST", "/api/auth/electron/exchange")
                       .header("content-type", "application/json")
                       .json(nlohmann::json{{"code", "c"}}))
                  .ok());
  // A GET with a Content-Type but no body must stay a GET with an empty body.
  ASSERT_TRUE(send(Request::to_backend("GET", "/api/auth/get-session").bearer("t").header("Content-Type", "application/json"))
                  .ok());

  const auto exchange = backend.requests_to("/api/auth/electron/exchange").at(0);
  EXPECT_FALSE(exchange.header("Authorization"));
  EXPECT_FALSE(exchange.header("X-Kiru-Usage-Feature"));
  // The caller wrote the name in lower case, so json() has to ignore case when it checks whether
  // the header is already there.
  EXPECT_EQ(exchange.headers_named("content-type").size(), 1u);
  EXPECT_EQ(exchange.header("X-App-Client"), "KiruApp/1.2.1 kiru-shell");

  const auto session = backend.requests_to("/api/auth/get-session").at(0);
  EXPECT_EQ(session.method, "GET");
  EXPECT_EQ(session.body, "");
  EXPECT_EQ(session.header("Authorization"), "Bearer t");
}

TEST_F(BackendClient, AnEmptyReplyAndALargeBodyRoundTrip) {
  backend.route("POST", "/api/ai/openai/realtime-session/usage", Reply::status_only(204));
  auto empty = send(Request::to_backend("POST", "/api/ai/openai/realtime-session/usage").bearer("t").json(nlohmann::json{{"n", 1}}));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->status, 204);
  EXPECT_TRUE(empty->success());
  EXPECT_EQ(empty->body, "");

  // Big enough for the client to ask "Expect: 100-continue".
  backend.route("POST", "/api/ai/openai/vision", [](const testing::RecordedRequest& r) {
    return Reply::text(200, std::to_string(r.body.size()));
  });
  const std::string image(3 * 1024 * 1024, 'A');
  auto big = send(Request::to_backend("POST", "/api/ai/openai/vision").bearer("t").json(nlohmann::json{{"image", image}}));
  ASSERT_TRUE(big.ok()) << big.error();
  // The 'A's need no escaping, so the body is the image plus the 12 characters of {"image":""}:
  // 3145728 + 12 = 3145740.
  EXPECT_EQ(big->body, std::to_string(image.size() + 12));
}

TEST(BackendClientFailures, UnusableAddressesFailWithTheClientsText) {
  // Three ways to fail: an address with no host at all, one that can't be parsed, and a
  // well-formed one on a port where no server is expected.
  for (const char* base : {"", "not a url", "http://127.0.0.1:1"}) {
    ScopedEnv env("KIRU_API_URL_DEV", base);
    auto response = send(Request::to_backend("POST", "/api/ai/openai/stream").json(nlohmann::json::object()));
    ASSERT_FALSE(response.ok()) << base;
    EXPECT_FALSE(response.error().empty()) << base;
  }
}

struct ErrorCase {
  const char* name;
  int status;
  // No value means the header is not sent, which differs from sending it empty: the "empty header
  // code" row expects an empty code followed by the status.
  std::optional<std::string> header_code;
  std::string body;
  std::string expected;
};

TEST_F(BackendClient, RefusedRequestsGiveTheBackendErrorText) {
  // The page is 6 + 1994 = 2000 characters long, and its expected text keeps the first 500.
  const std::string html = "<html>" + std::string(1994, 'x');
  // 300 two-byte characters then 300 ASCII: the cut counts characters.
  std::string accented;
  // In the expected text the 300 accented letters take 600 bytes and 200 'z's follow, 500
  // characters in all. A cut by bytes would stop after 250 letters.
  for (int i = 0; i < 300; ++i) accented += "é";
  accented += std::string(300, 'z');
  // The rows fix the order of choice. A string code in the body beats the header's, and the body's
  // message is used just when there is a code. Without a usable code the raw body is quoted after
  // the status. A header value with bytes above 0x7E does not count as a code, while tabs and
  // spaces are kept.
  const std::vector<ErrorCase> cases = {
      {"code and message", 429, "CLAUDE_RATE_LIMITED", R"({"message":"slow down"})",
       "CLAUDE_RATE_LIMITED: slow down (429 Too Many Requests)"},
      {"body code wins", 402, "OTHER", R"({"code":"QUOTA_EXCEEDED"})", "QUOTA_EXCEEDED (402 Payment Required)"},
      {"plain text", 500, std::nullopt, "boom", "Chat API error: 500 Internal Server Error — boom"},
      {"html cut", 502, std::nullopt, html, "Chat API error: 502 Bad Gateway — " + html.substr(0, 500)},
      {"characters not bytes", 500, std::nullopt, accented,
       "Chat API error: 500 Internal Server Error — " + accented.substr(0, 600) + std::string(200, 'z')},
      {"message without code", 503, std::nullopt, R"({"message": "down"})",
       R"(Chat API error: 503 Service Unavailable — {"message": "down"})"},
      {"header byte above 0x7E", 401, "BAD\xC3\xA9", "", "Chat API error: 401 Unauthorized — "},
      {"header tab and space", 401, "A\tB C", "", "A\tB C (401 Unauthorized)"},
      {"empty header code", 404, "", "", " (404 Not Found)"},
      {"non-string members", 400, std::nullopt, R"({"code":7,"message":"m"})",
       R"(Chat API error: 400 Bad Request — {"code":7,"message":"m"})"},
      {"header code, body message", 401, "UNAUTHORIZED", R"({"message":"expired"})",
       "UNAUTHORIZED: expired (401 Unauthorized)"},
      {"unknown status", 599, std::nullopt, "x", "Chat API error: 599 <unknown status code> — x"},
      {"invalid utf-8 replaced", 500, std::nullopt, "a\xff" "b", "Chat API error: 500 Internal Server Error — a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    Reply reply = Reply::text(c.status, c.body);
    if (c.header_code) reply.with_error_code(*c.header_code);
    backend.route("POST", "/api/ai/openai/stream", reply);

    auto buffered = send(Request::to_backend("POST", "/api/ai/openai/stream").bearer("t").json(nlohmann::json::object()));
    // A refused request is still an ok Result, because a reply arrived. The status shows up in
    // success(), so callers have to check both.
    ASSERT_TRUE(buffered.ok()) << c.name << ": " << buffered.error();
    EXPECT_FALSE(buffered->success()) << c.name;
    EXPECT_EQ(parse_error_body(*buffered), c.expected) << c.name;

    // The same from a streamed reply whose head has arrived, the rest of
    // the body read from its pipe.
    const std::string streamed = testing::read_through_pipe(
        Request::to_backend("POST", "/api/ai/openai/stream").json(nlohmann::json::object()),
        [](chat::BodyPipe& pipe) -> boost::asio::awaitable<std::string> {
          auto head = co_await chat::await_head(pipe);
          if (!head) co_return "failed: " + head.error();
          // The head carries the status and the header code, the rest of the pipe the body text.
          // Both are needed to build the same message as from the buffered reply.
          co_return parse_error_body(*head, co_await chat::read_rest(pipe));
        });
    EXPECT_EQ(streamed, c.expected) << c.name;
  }
}

TEST(Utf8, FaultsAreDescribedByPositionAndLength) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // The length counts the bytes that began a valid sequence before it broke: E2 82 followed by "x"
  // gives 2 bytes from index 1. The same two bytes at the end of the input are incomplete instead,
  // as more could follow.
  const std::vector<Case> cases = {
      {"plain é ✓ 😀", std::nullopt},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"a\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
  };
  for (const auto& c : cases) {
    auto fault = encoding::utf8_fault(c.bytes);
    EXPECT_EQ(fault ? std::optional(encoding::utf8_fault_text(*fault)) : std::nullopt, c.text) << c.bytes;
  }
  // Each broken sequence becomes one U+FFFD, however many bytes it had: E2 82 gives one, and the
  // cut-off F0 9F at the end another.
  EXPECT_EQ(encoding::utf8_lossy("a\xe2\x82x\xf0\x9f"), "a\xEF\xBF\xBDx\xEF\xBF\xBD");
  // Two characters are kept although they take 2 + 4 = 6 bytes, so the cut can't fall inside one.
  EXPECT_EQ(text::truncate_chars("é😀z", 2), "é😀");
}

TEST_F(BackendClient, WholeRequestLimitEndsAStalledReply) {
  backend.route("POST", "/api/ai/openai/stream", Reply::sse({"{}"}).then_stall());
  // The limit covers the request as a whole, so a reply that began in time still fails when it
  // stalls.
  auto request = Request::to_backend("POST", "/api/ai/openai/stream").json(nlohmann::json::object()).whole_request_limit(150ms);

  auto buffered = send(request);
  ASSERT_FALSE(buffered.ok());
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(buffered.error().find("imed out"), std::string::npos) << buffered.error();

  std::string received;
  auto failure = stream(request, {nullptr, [&](std::string_view piece) {
                                    received += piece;
                                    return true;
                                  }});
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->timed_out);
  // Tells a reply that broke off from one that never began. The callback had already been given
  // the first event, so such a caller holds partial data.
  EXPECT_TRUE(failure->after_headers);
  EXPECT_EQ(received, "data: {}\n\n");
}

TEST_F(BackendClient, HeadersLateBeyondTheWholeRequestLimitFail) {
  // The headers are held back for 400 ms against a limit of 100 ms, so the time runs out before
  // anything has arrived.
  backend.route("GET", "/api/auth/get-session", Reply::json(200, nlohmann::json::object()).delay_headers(400ms));
  auto failure = stream(Request::to_backend("GET", "/api/auth/get-session").whole_request_limit(100ms), {});
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->timed_out);
  EXPECT_FALSE(failure->after_headers);
}

TEST_F(BackendClient, AsyncSendCompletesOnTheCallersLoop) {
  backend.route("GET", "/api/auth/get-session", Reply::json(200, {{"user", "u"}}));
  boost::asio::io_context io;
  std::optional<Result<Response>> got;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        got.emplace(co_await async_send(Request::to_backend("GET", "/api/auth/get-session"), boost::asio::use_awaitable));
      },
      boost::asio::detached);
  // run() returns once the loop has no work left, which is after the coroutine has stored its
  // result. That makes the references captured by the lambda good for its whole life.
  io.run();
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ((*got)->body, R"({"user":"u"})");
}

// Runs async_send on a loop of the test's own until it completes.
Result<Response> send_async(Request request) {
  // Each call gets its own loop and blocks until it is finished, which gives async_send the same
  // shape as send so that tests can run both alike.
  boost::asio::io_context io;
  std::optional<Result<Response>> got;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        got.emplace(co_await async_send(std::move(request), boost::asio::use_awaitable));
      },
      boost::asio::detached);
  io.run();
  // value() throws if the coroutine ended without storing a result, so a lost completion shows up
  // as a failed test and not as an empty reply.
  return std::move(got).value();
}

TEST_F(BackendClient, WholeBodiesAreCappedAndARefusedBodyIsReadOnlyAsFarAsItsTextUses) {
  // One byte over the cap, sent in pieces of 1 MiB, so the limit has to hold for the sum of the
  // pieces and not for a single one.
  backend.route("GET", "/too-large", Reply::text(200, std::string(kMaxBodyBytes + 1, 'a')).split_every(1024 * 1024, 0ms));
  backend.route("GET", "/at-the-limit", Reply::text(200, std::string(kMaxBodyBytes, 'a')));
  backend.route("GET", "/refused", Reply::text(500, std::string(4 * 1024 * 1024, 'x')));
  // The capture-free lambda converts to a plain function pointer, which lets both forms share one
  // table and one set of checks.
  const std::vector<std::pair<const char*, Result<Response> (*)(Request)>> forms{
      {"send", [](Request r) { return send(r); }}, {"async_send", &send_async}};
  for (const auto& [name, run] : forms) {
    SCOPED_TRACE(name);
    auto too_large = run(Request::to_backend("GET", "/too-large"));
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error(), kBodyTooLarge);

    auto at_limit = run(Request::to_backend("GET", "/at-the-limit"));
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    // The cap is inclusive: a body of exactly kMaxBodyBytes arrives whole.
    EXPECT_EQ(at_limit->body.size(), kMaxBodyBytes);

    auto refused = run(Request::to_backend("GET", "/refused"));
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused->status, 500);
    // Of the 4 MiB the client keeps the first kRefusedBodyBytes and still reports a normal reply
    // with its status. Cutting an error body short is not an error, unlike exceeding the cap on a
    // successful one.
    EXPECT_EQ(refused->body, std::string(kRefusedBodyBytes, 'x'));
    // The client has stopped reading early, so the backend gets time to finish with the connection
    // before the other form asks for the same routes.
    EXPECT_TRUE(backend.wait_until_idle());
  }
}

// A head past the client's limits says so, in every form of request: a
// header line over 100 KiB was "Out of memory" in the client's words.
TEST_F(BackendClient, AnOversizedResponseHeaderIsReportedAsSuch) {
  Reply one_long_line = Reply::text(200, "ok").with_header("X-Long", std::string(200 * 1024, 'h'));
  Reply many_lines = Reply::text(200, "ok");
  // Each line is about 1000 bytes and well below the limit for one line, but 400 of them make
  // about 400 kB. This exceeds the limit for the head as a whole, which has a different error
  // text.
  for (int i = 0; i < 400; ++i) many_lines.with_header("X-Many-" + std::to_string(i), std::string(1000, 'm'));
  struct Case {
    const char* name;
    Reply reply;
    std::string error_start;
  };
  // The first row compares against the client's own constant and the second against a literal
  // start. Only the beginning is compared, so details after it may vary.
  const std::vector<Case> cases = {{"one long line", one_long_line, std::string(kHeaderTooLarge)},
                                   {"many lines", many_lines, "Too large response headers: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.route("GET", "/big-head", c.reply);
    auto sent = send(Request::to_backend("GET", "/big-head"));
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().starts_with(c.error_start)) << sent.error();
    auto async = send_async(Request::to_backend("GET", "/big-head"));
    ASSERT_FALSE(async.ok());
    EXPECT_TRUE(async.error().starts_with(c.error_start)) << async.error();
    const std::string streamed = testing::read_through_pipe(
        Request::to_backend("GET", "/big-head"), [](chat::BodyPipe& pipe) -> boost::asio::awaitable<std::string> {
          auto head = co_await chat::await_head(pipe);
          // The error must already come from await_head. Getting a head here would give "a head"
          // and fail the comparison below.
          co_return head ? std::string("a head") : head.error();
        });
    EXPECT_TRUE(streamed.starts_with(c.error_start)) << streamed;
  }
}

// libcurl's texts carry the time a failed connect took ("after 0 ms"), which
// differs between two attempts on a busy machine.
std::string without_elapsed_time(const std::string& text) {
  // Turns "after 12 ms" into "after N ms" and leaves the rest alone, so two texts that differ in
  // nothing but the time compare equal.
  return std::regex_replace(text, std::regex(R"(after \d+ ms)"), "after N ms");
}

TEST_F(BackendClient, AsyncSendReportsTimeLimitsAndUnusableAddressesAsSendDoes) {
  backend.route("GET", "/api/auth/get-session", Reply::json(200, nlohmann::json::object()).delay_headers(2s));
  auto late = send_async(Request::to_backend("GET", "/api/auth/get-session").whole_request_limit(100ms));
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.error().find("imed out"), std::string::npos) << late.error();
  for (const char* base : {"", "not a url", "http://127.0.0.1:1"}) {
    // Overrides the fixture's own address for one pass of the loop. Both requests below run while
    // it is in force, so they fail on the same address.
    ScopedEnv env("KIRU_API_URL_DEV", base);
    auto response = send_async(Request::to_backend("POST", "/api/ai/openai/stream").json(nlohmann::json::object()));
    ASSERT_FALSE(response.ok()) << base;
    // The expected text is produced by send itself and not written out, so the test demands that
    // both forms agree without fixing libcurl's wording.
    EXPECT_EQ(without_elapsed_time(response.error()),
              without_elapsed_time(send(Request::to_backend("POST", "/api/ai/openai/stream").json(nlohmann::json::object())).error()))
        << base;
  }
}

}  // namespace
}  // namespace kiru::backend
