// A response body handed through a BodyPipe, as every streamed request of
// the app reads it: the head first, the body's pieces in order however the
// server cuts them, a wait limit that passes without ending the transfer,
// a closed pipe hanging up, and a connection lost mid-body.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "net/body_pipe.h"
#include "net/http_client.h"
#include "read_through_pipe.h"

namespace kiru::chat {
namespace {

using backend::Request;
using testing::FakeBackend;
using testing::read_through_pipe;
using testing::Reply;
using namespace std::chrono_literals;
using Kind = BodyPiece::Kind;

class BodyPipeTransfer : public ::testing::Test {
 protected:
  BodyPipeTransfer() { ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1); }
  ~BodyPipeTransfer() override { ::unsetenv("KIRU_API_URL_DEV"); }

  static Request post(std::string_view path) { return Request::to_backend("POST", path).json(nlohmann::json::object()); }

  FakeBackend backend;
};

// What a reader saw, piece by piece.
struct Seen {
  std::optional<backend::ResponseHead> head;
  std::vector<std::string> bytes;
  std::vector<BodyPiece> last;  // the piece after the bytes
};

// The head, then every piece until the first that is not bytes.
boost::asio::awaitable<Seen> read_all(BodyPipe& pipe) {
  Seen out;
  auto head = co_await await_head(pipe);
  if (head) out.head = *head;
  for (;;) {
    auto piece = co_await pipe.next(std::nullopt);
    if (piece->kind != Kind::Bytes) {
      out.last.push_back(std::move(*piece));
      co_return out;
    }
    out.bytes.push_back(piece->text);
  }
}

TEST_F(BodyPipeTransfer, PiecesArriveInOrderHoweverTheBodyIsCut) {
  // Cut inside "é" (two bytes), inside a line, and between CR and LF.
  const std::string body = "data: {\"t\":\"é\"}\r\n\r\ndata: [DONE]\r\n";
  Reply reply = Reply::sse_raw(body);
  reply.split_at({9, 10, 17, 18, 25}, 20ms);
  backend.route("POST", "/api/ai/openai/stream", reply);

  const Seen seen = read_through_pipe(post("/api/ai/openai/stream"), read_all);
  ASSERT_TRUE(seen.head);
  EXPECT_EQ(seen.head->status, 200);
  EXPECT_EQ(seen.head->header("Content-Type"), "text/event-stream");
  std::string joined;
  for (const auto& b : seen.bytes) joined += b;
  EXPECT_EQ(joined, body);
  EXPECT_GT(seen.bytes.size(), 1u);
  ASSERT_EQ(seen.last.size(), 1u);
  EXPECT_EQ(seen.last[0].kind, Kind::End);
}

TEST_F(BodyPipeTransfer, AWaitLimitPassesWithoutEndingTheTransferAndClosingHangsUp) {
  backend.route("POST", "/api/ai/openai/vision", Reply::sse({"{\"a\":1}"}).then_stall());
  const std::vector<std::string> seen =
      read_through_pipe(post("/api/ai/openai/vision"), [](BodyPipe& pipe) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto head = co_await await_head(pipe);
        out.push_back(head ? "head " + std::to_string(head->status) : "failed " + head.error());
        auto first = co_await pipe.next(std::nullopt);
        out.push_back(first->text);
        // The server is stalling: each limited wait passes and the transfer goes on.
        for (int i = 0; i < 2; ++i) out.push_back((co_await pipe.next(20ms)) ? "a piece" : "nothing yet");
        co_return out;
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"head 200", "data: {\"a\":1}\n\n", "nothing yet", "nothing yet"}));
  // The reader closed the pipe while the server still stalled: the client hung up.
  EXPECT_TRUE(backend.wait_until_idle());
}

TEST_F(BodyPipeTransfer, AConnectionDroppedMidBodyEndsWithTheClientsText) {
  backend.route("POST", "/api/ai/openai/stream", Reply::sse({"{}"}).then_close());
  const Seen seen = read_through_pipe(post("/api/ai/openai/stream"), read_all);
  ASSERT_TRUE(seen.head);
  EXPECT_EQ(seen.bytes, std::vector<std::string>{"data: {}\n\n"});
  ASSERT_EQ(seen.last.size(), 1u);
  EXPECT_EQ(seen.last[0].kind, Kind::Error);
  EXPECT_FALSE(seen.last[0].timed_out);
  EXPECT_FALSE(seen.last[0].text.empty());
}

TEST_F(BodyPipeTransfer, ARequestThatCannotBeSentFailsBeforeItsHead) {
  ::setenv("KIRU_API_URL_DEV", "http://127.0.0.1:1", 1);
  const std::string seen = read_through_pipe(post("/api/ai/openai/stream"), [](BodyPipe& pipe) -> boost::asio::awaitable<std::string> {
    auto head = co_await await_head(pipe);
    co_return head ? "head" : "failed: " + head.error();
  });
  EXPECT_TRUE(seen.starts_with("failed: ")) << seen;
  EXPECT_GT(seen.size(), std::string("failed: ").size());
}

// How the wait for the head ended, with the failure's flags.
std::string head_outcome(const HeadWait& wait) {
  switch (wait.outcome) {
    case HeadWait::Outcome::Head: return "head " + std::to_string(wait.head.status);
    case HeadWait::Outcome::Expired: return "expired";
    case HeadWait::Outcome::Failed: break;
  }
  return std::string("failed timeout=") + (wait.failure.timed_out ? "1" : "0") +
         " connect=" + (wait.failure.while_connecting ? "1" : "0");
}

Request to(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

TEST_F(BodyPipeTransfer, TheWaitForTheHeadTellsExpiryAndFailuresBeforeAndAfterConnecting) {
  backend.route("POST", "/silent", [] {
    Reply reply = Reply::sse({});
    reply.stall_before_headers = true;
    return reply;
  }());
  backend.route("POST", "/quick", Reply::sse({"{}"}));
  struct Case {
    const char* name;
    Request request;
    std::optional<std::chrono::milliseconds> limit;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"head in time", post("/quick"), 5000ms, "head 200"},
      {"no head within the limit", post("/silent"), 100ms, "expired"},
      {"the request's own limit after connecting", post("/silent").whole_request_limit(200ms), std::nullopt,
       "failed timeout=1 connect=0"},
      {"nothing listens", to("http://127.0.0.1:1/x"), std::nullopt, "failed timeout=0 connect=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = read_through_pipe(c.request, [&](BodyPipe& pipe) -> boost::asio::awaitable<std::string> {
      co_return head_outcome(co_await wait_for_head(pipe, c.limit));
    });
    EXPECT_EQ(seen, c.outcome);
  }
  // The expired wait closed its pipe: the stalled connection was dropped.
  EXPECT_TRUE(backend.wait_until_idle());

  const std::string text = read_through_pipe(post("/silent"), [](BodyPipe& pipe) -> boost::asio::awaitable<std::string> {
    auto head = co_await await_head(pipe, 50ms);
    co_return head ? "head" : head.error();
  });
  EXPECT_EQ(text, kNoHeadInTime);
}

}  // namespace
}  // namespace kiru::chat
