// A streamed chat completion collected into one text through its pipe: the
// delta texts joined across cut pieces, other events and non-JSON lines
// skipped, nothing read after "[DONE]", a lost connection failing, an
// endless answer stopped at the whole-reply bound, and the waits for data
// bounded when the caller names limits.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "net/completion_text.h"
#include "net/http_client.h"
#include "net/sse.h"
#include "read_through_pipe.h"
#include "support/peak_memory.h"

namespace kiru::chat {
namespace {

using backend::Request;
using testing::FakeBackend;
using testing::Reply;
using namespace std::chrono_literals;

class CompletionText : public ::testing::Test {
 protected:
  CompletionText() { ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1); }
  ~CompletionText() override { ::unsetenv("KIRU_API_URL_DEV"); }

  // "ok <text>" or "error <text>".
  std::string collect(Reply reply, std::optional<stream_timeout::StreamTimeouts> timeouts = std::nullopt) {
    backend.route("POST", "/api/ai/openai/stream", std::move(reply));
    return testing::read_through_pipe(Request::to_backend("POST", "/api/ai/openai/stream").json(nlohmann::json::object()),
                                      [timeouts](BodyPipe& pipe) -> boost::asio::awaitable<std::string> {
                                        auto head = co_await await_head(pipe);
                                        if (!head) co_return "head failed " + head.error();
                                        auto text = co_await read_completion_text(pipe, timeouts);
                                        co_return text ? "ok " + *text : "error " + text.error();
                                      });
  }

  FakeBackend backend;
};

std::string delta(std::string_view text) {
  const nlohmann::json choice = {{"delta", {{"content", text}}}};
  return nlohmann::json{{"choices", nlohmann::json::array({choice})}}.dump();
}

TEST_F(CompletionText, JoinsTheDeltaTextsAndSkipsEverythingElse) {
  Reply reply = Reply::sse({delta("Bon"), "not json", R"({"choices":[]})", R"({"choices":[{"delta":{"role":"x"}}]})",
                            R"({"usage":{"total_tokens":3}})", R"([1,2])", delta("jour é")});
  EXPECT_EQ(collect(reply), "ok Bonjour é");
}

TEST_F(CompletionText, PiecesCutAnywhereGiveTheSameText) {
  const std::string body = "data: " + delta("é✓") + "\r\n\r\ndata: " + delta("!") + "\n\n";
  Reply reply = Reply::sse_raw(body);
  reply.split_every(3, 0ms);
  EXPECT_EQ(collect(reply), "ok é✓!");
}

TEST_F(CompletionText, DoneEndsTheTextEvenWithMoreToCome) {
  Reply reply = Reply::sse({delta("a"), "[DONE]", delta("never")}).then_stall();
  EXPECT_EQ(collect(reply), "ok a");
}

TEST_F(CompletionText, AConnectionLostMidBodyFailsWithTheClientsText) {
  const std::string seen = collect(Reply::sse({delta("a")}).then_close());
  EXPECT_TRUE(seen.starts_with("error ")) << seen;
  EXPECT_GT(seen.size(), std::string("error ").size());
}

TEST_F(CompletionText, AnEndlessLineEndsWithItsTextAndHangsUp) {
  Reply reply = Reply::sse_raw("data: " + delta("a") + "\n\ndata: ");
  for (int i = 0; i < 40; ++i) reply.add_piece(std::string(64 * 1024, 'x'));
  reply.then_stall();
  EXPECT_EQ(collect(reply), "error " + std::string(kEventTooLarge));
  EXPECT_TRUE(backend.wait_until_idle());
}

TEST_F(CompletionText, AnEndlessAnswerStopsAtTheReplyBoundWithinBoundedMemory) {
  // Each event carries 16,000 characters of text; the server would send
  // 64 MiB of them, four times the bound, and the reader must stop at it.
  const std::string event = "data: " + delta(std::string(16'000, 'w')) + "\n\n";
  constexpr std::size_t kOffered = 64u << 20;
  testing::PeakMemory memory;
  ASSERT_TRUE(memory.usable()) << "the kernel does not let a test reset its peak memory";
  const std::string seen = collect(Reply::sse({}).then_repeat(event, kOffered));
  EXPECT_EQ(seen, "error " + std::string(backend::kBodyTooLarge));
  EXPECT_TRUE(backend.wait_until_idle());
  EXPECT_GE(backend.body_bytes_sent(), backend::kMaxBodyBytes);
  EXPECT_LT(backend.body_bytes_sent(), kOffered);
  // 16 MiB of text, its last growth's copy and the pipe's pieces.
  if (kiru::testing::kMemoryBoundsMeasurable) EXPECT_LT(memory.growth_mib(), 48) << "while " << (backend.body_bytes_sent() >> 20) << " MiB arrived";
}

TEST_F(CompletionText, NamedLimitsBoundTheWaitsForData) {
  const stream_timeout::StreamTimeouts limits{200ms, 200ms};
  EXPECT_EQ(collect(Reply::sse({}).then_stall(), limits), "error Response timed out: no data received for 0s");
  EXPECT_EQ(collect(Reply::sse({delta("a")}).then_stall(), limits), "error Response timed out: no data received for 0s");
  // Pieces that keep coming within the limit are no time-out.
  EXPECT_EQ(collect(Reply::sse({delta("a"), delta("b"), "[DONE]"}, 20ms), stream_timeout::StreamTimeouts{5s, 5s}),
            "ok ab");
}

}  // namespace
}  // namespace kiru::chat
