// Transfers on the event-driven engine as the app runs them: open streams
// hold no thread, so short requests and blocking-pool jobs still answer
// while many streams wait; a slow reader pauses the transfer and still gets
// every byte in order; closing the pipe hangs up at once, before or after
// the head; a host name of two addresses connects to the one that listens.

#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/runtime/runtime.h"
#include "fake_backend.h"
#include "net/body_pipe.h"
#include "net/http_client.h"
#include "read_through_pipe.h"

namespace kiru::chat {
namespace {

namespace asio = boost::asio;
using backend::Request;
using testing::FakeBackend;
using testing::read_through_pipe;
using testing::Reply;
using namespace std::chrono_literals;
using Kind = BodyPiece::Kind;

constexpr auto kPatience = 20s;  // evidence is waited for, never a time window

class TransferEngine : public ::testing::Test {
 protected:
  TransferEngine() { ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1); }
  ~TransferEngine() override { ::unsetenv("KIRU_API_URL_DEV"); }

  static Request post(std::string_view path) { return Request::to_backend("POST", path).json(nlohmann::json::object()); }

  FakeBackend backend;
};

TEST_F(TransferEngine, StalledStreamsHoldNoThreadWhileShortWorkAnswers) {
  backend.route("POST", "/api/ai/openai/stream", Reply::sse({"{}"}).then_stall());
  backend.route("GET", "/api/auth/get-session", Reply::json(200, {{"user", "u"}}));
  // As many blocking threads as the app's runtime has, and twice as many streams.
  Runtime runtime(2, 4);
  constexpr int kStreams = 8;

  std::mutex mutex;
  std::vector<std::shared_ptr<BodyPipe>> pipes;
  std::promise<void> all_ended;
  int ended = 0;
  for (int i = 0; i < kStreams; ++i) {
    asio::co_spawn(
        runtime.io(),
        [&]() -> asio::awaitable<void> {
          auto pipe = start_transfer(post("/api/ai/openai/stream"), co_await asio::this_coro::executor);
          {
            std::lock_guard lock(mutex);
            pipes.push_back(pipe);
          }
          PipeCloser closer{pipe};
          (void)co_await await_head(*pipe);
          for (;;) {
            auto piece = co_await pipe->next(std::nullopt);
            if (piece->kind != Kind::Bytes) break;
          }
          std::lock_guard lock(mutex);
          if (++ended == kStreams) all_ended.set_value();
        },
        asio::detached);
  }
  ASSERT_TRUE(backend.wait_for_requests(kStreams, kPatience));

  // Every stream is open and stalled. A blocking-pool job still runs...
  std::promise<void> job;
  for (int i = 0; i < 4; ++i) asio::post(runtime.blocking(), [&job, i] {
    if (i == 3) job.set_value();
  });
  EXPECT_EQ(job.get_future().wait_for(kPatience), std::future_status::ready);
  // ...and a short request answers.
  std::promise<Result<backend::Response>> answer;
  asio::co_spawn(
      runtime.io(),
      [&]() -> asio::awaitable<void> {
        answer.set_value(co_await backend::async_send(Request::to_backend("GET", "/api/auth/get-session"),
                                                      asio::use_awaitable));
      },
      asio::detached);
  auto reply = answer.get_future();
  ASSERT_EQ(reply.wait_for(kPatience), std::future_status::ready);
  auto response = reply.get();
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, R"({"user":"u"})");

  // Closing the pipes from another thread ends every reader and hangs up.
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(pipes.size(), static_cast<std::size_t>(kStreams));
    for (auto& pipe : pipes) pipe->close();
  }
  EXPECT_EQ(all_ended.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(backend.wait_until_idle(kPatience));
  runtime.shutdown();
}

TEST_F(TransferEngine, ASlowReaderPausesTheTransferAndGetsEveryByteInOrder) {
  // Far more than the pipe holds, sent as fast as the server can.
  std::string body;
  for (int i = 0; body.size() < 4 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
  Reply reply = Reply::text(200, body, "application/octet-stream");
  reply.split_every(32 * 1024, 0ms);
  backend.route("POST", "/api/ai/openai/stream", reply);

  const std::string received =
      read_through_pipe(post("/api/ai/openai/stream"), [](BodyPipe& pipe) -> asio::awaitable<std::string> {
        auto head = co_await await_head(pipe);
        if (!head) co_return "failed: " + head.error();
        std::string out;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (int n = 0;; ++n) {
          // Slow for a while, so the transfer outruns the reader and pauses.
          if (n < 200) {
            timer.expires_after(2ms);
            co_await timer.async_wait(asio::use_awaitable);
          }
          auto piece = co_await pipe.next(std::nullopt);
          if (piece->kind == Kind::Bytes) out += piece->text;
          else if (piece->kind == Kind::End) co_return out;
          else co_return "error: " + piece->text;
        }
      });
  ASSERT_EQ(received.size(), body.size()) << received.substr(0, 200);
  EXPECT_TRUE(received == body);
}

TEST_F(TransferEngine, ClosingHangsUpBeforeAndAfterTheHead) {
  struct Case {
    const char* name;
    Reply reply;
    bool head_comes;
  };
  Reply before = Reply::sse({"{}"});
  before.stall_before_headers = true;
  const std::vector<Case> cases{{"before the head", before, false},
                                {"mid-body", Reply::sse({"{}"}).then_stall(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.route("POST", "/api/ai/openai/stream", c.reply);
    const std::string seen =
        read_through_pipe(post("/api/ai/openai/stream"), [&](BodyPipe& pipe) -> asio::awaitable<std::string> {
          if (c.head_comes) {
            auto head = co_await await_head(pipe);
            if (!head) co_return "failed: " + head.error();
            (void)co_await pipe.next(std::nullopt);  // the one piece
          }
          // The server stalls; the reader gives up and leaves.
          co_return (co_await pipe.next(30ms)) ? "a piece" : "nothing";
        });
    EXPECT_EQ(seen, "nothing");
    EXPECT_TRUE(backend.wait_until_idle(kPatience));
  }
}

TEST_F(TransferEngine, TheWholeRequestLimitStillEndsAStalledStream) {
  backend.route("POST", "/api/ai/openai/stream", Reply::sse({"{}"}).then_stall());
  const BodyPiece last = read_through_pipe(
      post("/api/ai/openai/stream").whole_request_limit(150ms), [](BodyPipe& pipe) -> asio::awaitable<BodyPiece> {
        (void)co_await await_head(pipe);
        for (;;) {
          auto piece = co_await pipe.next(std::nullopt);
          if (piece->kind != Kind::Bytes) co_return std::move(*piece);
        }
      });
  EXPECT_EQ(last.kind, Kind::Error);
  EXPECT_TRUE(last.timed_out);
  EXPECT_NE(last.text.find("imed out"), std::string::npos) << last.text;
}

TEST_F(TransferEngine, AHostNameWithTwoAddressesConnectsToTheOneThatListens) {
  // "localhost" is ::1 and 127.0.0.1; the server listens on the second only,
  // so the engine watches more than one connection attempt.
  backend.route("POST", "/api/ai/openai/stream", Reply::sse({"{}"}));
  Request request = post("/api/ai/openai/stream");
  request.url = "http://localhost:" + std::to_string(backend.port()) + "/api/ai/openai/stream";
  const std::string seen = read_through_pipe(request, [](BodyPipe& pipe) -> asio::awaitable<std::string> {
    auto head = co_await await_head(pipe);
    if (!head) co_return "failed: " + head.error();
    std::string out;
    for (;;) {
      auto piece = co_await pipe.next(std::nullopt);
      if (piece->kind == Kind::Bytes) out += piece->text;
      else co_return piece->kind == Kind::End ? out : "error: " + piece->text;
    }
  });
  EXPECT_EQ(seen, "data: {}\n\n");
}

}  // namespace
}  // namespace kiru::chat
