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

}  // namespace
}  // namespace kiru::chat
