// The text chat commands through the dispatcher against the fake backend:
// what is sent, which window hears the answer, and how each failure ends.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/chat_fixture.h"
#include "ai/chat/chat_stream.h"
#include "net/sse.h"

namespace kiru::chat::testing {
namespace {

using namespace std::chrono_literals;
using commands::testing::ok;
using commands::testing::rejected;

// constinit has the table built at compile time, so it does not depend on the order in which
// static objects are initialised.
constinit const auto kTable = commands::make_table_from(chat_commands());

// The second message carries an "id" that the expected request bodies lack: only role and content
// go to the backend.
Json messages() {
  return Json::array({{{"role", "system"}, {"content", "Be brief."}},
                      {{"role", "user"}, {"content", "Hi"}, {"id", "m1"}}});
}

std::string delta(std::string_view text) {
  // For "Caf" this gives {"choices":[{"delta":{"content":"Caf"}}]}, the shape of one streamed
  // piece of an answer.
  return Json({{"choices", Json::array({{{"delta", {{"content", text}}}}})}}).dump();
}

// Payloads are compared as JSON text, so the expected value of a chunk keeps its quotes: Caf
// becomes "Caf" with the quotes included.
Sent chunk(std::string_view text, std::string window = "ask") { return {"text-chat-chunk", Json(text).dump(), window}; }

class StreamChat : public ChatFixture {};

// Each event tests one rule of the reader. An empty text is still relayed, while the number 7
// gives no chunk although the finish_reason beside it is kept. Usage is taken from a later event
// with no choices, a line that is not JSON is skipped, and nothing after [DONE] is relayed.
TEST_F(StreamChat, StreamsTheAnswerToTheAskingWindowOnlyAndEndsWithTheEndEvent) {
  // Cut every 5 bytes: lines and the two-byte "é" arrive in different pieces.
  backend.route("POST", "/api/ai/openai/stream",
                Reply::sse({delta("Caf"), delta("\xC3\xA9 ok"), delta(""),
                            R"({"choices":[{"delta":{"content":7},"finish_reason":"stop"}],"usage":null})",
                            R"({"choices":[],"usage":{"total_tokens":12,"prompt_tokens":5}})", "not json", "[DONE]",
                            delta("after done")})
                    .split_every(5, 1ms));

  EXPECT_EQ(call(kTable, "stream_chat", {{"messages", messages()}, {"token", "tok"}}), ok(nullptr));

  // The list is compared in order and in full, so the end event must come last and exactly once.
  // Its usage keeps the backend's key order, with total_tokens first.
  EXPECT_EQ(sent(), (std::vector<Sent>{
                        chunk("Caf"),
                        chunk("\xC3\xA9 ok"),
                        chunk(""),
                        {"text-chat-end",
                         R"({"success":true,"usage":{"total_tokens":12,"prompt_tokens":5},"model":"gpt-4o-mini","finishReason":"stop"})",
                         "ask"},
                    }));
  const auto requests = backend.requests_to("/api/ai/openai/stream");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("x-kiru-usage-feature"), "ask");
  EXPECT_EQ(requests[0].header("x-app-client"), "KiruApp/1.2.1 kiru-shell");
  // The body is compared as text, so the order of its keys counts as well. stream_options asks for
  // the usage event that the end event reports.
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}],)"
            R"("model":"gpt-4o-mini","stream":true,"stream_options":{"include_usage":true}})");
}

// Only a missing model gets the default gpt-4o-mini: an empty one is sent as it is. The feature
// must be exactly "vision", and anything else, such as "VISION" or "visions", is sent as "ask".
TEST_F(StreamChat, SendsTheModelAndFeatureAsGiven) {
  struct Case {
    Json model;  // null: left out
    Json feature;
    const char* sent_model;
    const char* sent_feature;
  };
  const std::vector<Case> cases = {
      {"", "vision", "", "vision"},
      {"gpt-4o", "VISION", "gpt-4o", "ask"},
      {nullptr, "visions", "gpt-4o-mini", "ask"},
      {nullptr, nullptr, "gpt-4o-mini", "ask"},
  };
  // No [DONE], and a last line without its line feed: still a normal end.
  backend.route("POST", "/api/ai/openai/stream", Reply::sse_raw("data: " + delta("x") + "\n\ndata: " + delta("lost")));
  for (const auto& c : cases) {
    backend.clear_requests();
    Json args = {{"messages", Json::array()}, {"token", ""}};
    // A null in the table means that the key is left out of the arguments, which is what makes the
    // defaults apply. Passing the null on would test something else.
    if (!c.model.is_null()) args["model"] = c.model;
    if (!c.feature.is_null()) args["feature"] = c.feature;
    EXPECT_EQ(call(kTable, "stream_chat", args, "notes"), ok(nullptr));
    const auto request = backend.requests().at(0);
    EXPECT_EQ(request.json()["model"], c.sent_model);
    EXPECT_EQ(request.json()["messages"], nlohmann::json::array());
    EXPECT_EQ(request.header("x-kiru-usage-feature"), c.sent_feature);
    // "Bearer " on the wire; the server drops the trailing blank as header white space.
    EXPECT_EQ(request.header("authorization"), "Bearer");
    // Events pile up over the cases, so the last one is the end event of this case.
    EXPECT_EQ(sent().back(), (Sent{"text-chat-end",
                                   Json({{"success", true}, {"usage", nullptr}, {"model", c.sent_model},
                                         {"finishReason", nullptr}})
                                       .dump(),
                                   "notes"}));
  }
  // Four cases give one "x" each. The text "lost" is missing because its line never got a line
  // feed, so the event was not complete when the body ended.
  EXPECT_EQ(sent_named("text-chat-chunk"), std::vector<Sent>(4, chunk("x", "notes")));
}

TEST_F(StreamChat, FailuresAnswerTheirTextAndSendNoEndEvent) {
  struct Case {
    const char* name;
    Reply reply;
    std::string answer;
    std::size_t chunks;
  };
  // With a code the answer is the code, then the message if there is one, then the status. The
  // code may come from a header while the message comes from the body. Without a code the status
  // and the raw body are used.
  std::vector<Case> cases = {
      {"refused with a code", Reply::json(401, {{"code", "UNAUTHORIZED"}}), rejected("UNAUTHORIZED (401 Unauthorized)"), 0},
      {"refused with header code and message",
       Reply::json(429, {{"message", "slow down"}}).with_error_code("CLAUDE_RATE_LIMITED"),
       rejected("CLAUDE_RATE_LIMITED: slow down (429 Too Many Requests)"), 0},
      {"refused without a code", Reply::text(500, "boom"), rejected("Chat API error: 500 Internal Server Error \xE2\x80\x94 boom"), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.route("POST", "/api/ai/openai/stream", c.reply);
    EXPECT_EQ(call(kTable, "stream_chat", {{"messages", messages()}, {"token", "t"}}), c.answer);
  }
  // None of the refusals sent an event, so the asking window learns of them through the command's
  // answer alone.
  EXPECT_EQ(sent(), std::vector<Sent>{});

  // The body breaks off: the chunks already sent stay, no end event, the
  // client's own description.
  backend.route("POST", "/api/ai/openai/stream", Reply::sse({delta("part")}).then_close());
  // The exact text comes from the HTTP client and is not fixed here. "error " has 6 characters, so
  // a longer answer means that some description follows it.
  const std::string broken = call(kTable, "stream_chat", {{"messages", messages()}, {"token", "t"}});
  EXPECT_TRUE(broken.starts_with("error ")) << broken;
  EXPECT_GT(broken.size(), 6u);
  EXPECT_EQ(sent(), std::vector<Sent>{chunk("part")});

  // A line that never ends: the stream stops at its limit, with its text.
  Reply endless = Reply::sse_raw("data: ");
  // 40 pieces of 64 KiB make 2.5 MiB without a line feed, so the limit must lie below that for
  // this step to reach it. The server then stalls instead of closing, so the end cannot come from
  // the connection.
  for (int i = 0; i < 40; ++i) endless.add_piece(std::string(64 * 1024, 'x'));
  backend.route("POST", "/api/ai/openai/stream", endless.then_stall());
  EXPECT_EQ(call(kTable, "stream_chat", {{"messages", messages()}, {"token", "t"}}),
            rejected(std::string(kEventTooLarge)));
  // The one chunk is left over from the broken stream above, so the endless line added nothing.
  EXPECT_EQ(sent(), std::vector<Sent>{chunk("part")});

  // Nothing listens at the address: no request, no event.
  ::setenv("KIRU_API_URL_DEV", "http://127.0.0.1:1", 1);
  // The changed address also holds for later calls, which is why this step follows those that need
  // the fake backend.
  const std::string unsent = call(kTable, "stream_chat", {{"messages", messages()}, {"token", "t"}});
  EXPECT_TRUE(unsent.starts_with("error ")) << unsent;
  EXPECT_GT(unsent.size(), 6u);
  EXPECT_EQ(sent().size(), 1u);
}

// Both a missing argument and a message without content are refused while the arguments are read,
// before the command could send a request.
TEST_F(StreamChat, ArgumentErrorsComeFromTheDispatcher) {
  EXPECT_EQ(call(kTable, "stream_chat", {{"messages", messages()}}),
            rejected("invalid args `token` for command `stream_chat`: command stream_chat missing required key token"));
  EXPECT_EQ(call(kTable, "stream_chat", {{"messages", Json::array({{{"role", "user"}}})}, {"token", "t"}}),
            rejected("invalid args `messages` for command `stream_chat`: missing field `content`"));
  EXPECT_EQ(backend.request_count(), 0u);
}

class StreamClaudeChat : public ChatFixture {};

// The model must match an accepted name exactly. The list holds near misses: a shortened name, a
// final digit of 2 instead of 1, and capital letters. An empty name is refused here, whereas
// stream_chat sends it on.
TEST_F(StreamClaudeChat, RefusesOtherModelsWithoutARequest) {
  for (const char* model : {"claude-sonnet", "claude-haiku-4-5-20251002", "Claude-Sonnet-5", ""}) {
    EXPECT_EQ(call(kTable, "stream_claude_chat", {{"messages", messages()}, {"model", model}, {"token", "t"}}),
              rejected("CLAUDE_REQUEST_REJECTED"))
        << model;
  }
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(sent(), std::vector<Sent>{});
}

TEST_F(StreamClaudeChat, RelaysTextAndReportsTheLastUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    const char* usage;
  };
  // A total given by the backend is kept even when it is not the sum: 3 and 4 with a total of 9
  // stay 9. A missing total is added up, giving 7. Counts that are not whole numbers become 0
  // before adding, so 2.5 and 4 give 4. Usage that is not an object gives three zeros, but no
  // usage event at all gives null.
  const std::vector<Case> cases = {
      {"two usage events: the second counts",
       {R"({"type":"usage","usage":{"input_tokens":1,"output_tokens":1,"total_tokens":2}})",
        R"({"type":"usage","usage":{"input_tokens":3,"output_tokens":4,"total_tokens":9}})"},
       R"({"input_tokens":3,"output_tokens":4,"total_tokens":9})"},
      {"no total: input plus output", {R"({"type":"usage","usage":{"input_tokens":3,"output_tokens":4}})"},
       R"({"input_tokens":3,"output_tokens":4,"total_tokens":7})"},
      {"a fraction counts 0", {R"({"type":"usage","usage":{"input_tokens":2.5,"output_tokens":4}})"},
       R"({"input_tokens":0,"output_tokens":4,"total_tokens":4})"},
      {"usage not an object", {R"({"type":"usage","usage":"lots"})"},
       R"({"input_tokens":0,"output_tokens":0,"total_tokens":0})"},
      {"no usage event", {}, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text_delta with the number 5 is passed over, so only "Bon" and "jour" are expected as
    // chunks.
    std::vector<std::string> events = {R"({"type":"message_start"})", R"({"type":"text_delta","text":"Bon"})",
                                       R"({"type":"text_delta","text":5})", R"({"type":"text_delta","text":"jour"})"};
    events.insert(events.end(), c.events.begin(), c.events.end());
    events.push_back("[DONE]");
    // Pieces of 7 bytes cut across field names and line ends, so the reader has to join them
    // before it parses.
    backend.route("POST", "/api/ai/claude/stream", Reply::sse(events).split_every(7, 0ms));
    backend.clear_requests();
    // Events from earlier cases stay in the list. Remembering its length lets the check below look
    // at this case's events alone.
    const auto before = sent().size();
    EXPECT_EQ(call(kTable, "stream_claude_chat",
                   {{"messages", messages()}, {"model", "claude-haiku-4-5-20251001"}, {"feature", "vision"}, {"token", "t"}}),
              ok(nullptr));
    const auto all = sent();
    // Unlike the end event of stream_chat, this one names a provider and has no finishReason.
    EXPECT_EQ(std::vector<Sent>(all.begin() + before, all.end()),
              (std::vector<Sent>{chunk("Bon"), chunk("jour"),
                                 {"text-chat-end",
                                  std::string(R"({"success":true,"usage":)") + c.usage +
                                      R"(,"model":"claude-haiku-4-5-20251001","provider":"anthropic"})",
                                  "ask"}}));
    const auto request = backend.requests().at(0);
    EXPECT_EQ(request.header("x-kiru-usage-feature"), "vision");
    // The model comes before the messages here, a fixed max_completion_tokens is added and no
    // stream_options are sent.
    EXPECT_EQ(request.body,
              R"({"model":"claude-haiku-4-5-20251001","messages":[{"role":"system","content":"Be brief."},)"
              R"({"role":"user","content":"Hi"}],"max_completion_tokens":1000,"stream":true})");
  }
}

// When body and header both carry a code, the one in the body wins: QUOTA_EXCEEDED is answered and
// OTHER is ignored.
TEST_F(StreamClaudeChat, ARefusalAnswersTheBackendErrorText) {
  backend.route("POST", "/api/ai/claude/stream",
                Reply::json(402, {{"code", "QUOTA_EXCEEDED"}}).with_error_code("OTHER"));
  EXPECT_EQ(call(kTable, "stream_claude_chat", {{"messages", messages()}, {"model", "claude-sonnet-5"}, {"token", "t"}}),
            rejected("QUOTA_EXCEEDED (402 Payment Required)"));
  EXPECT_EQ(sent(), std::vector<Sent>{});
}

// The reader's time limits, with millisecond limits.
class ChatStreamLimits : public ChatFixture {
 protected:
  // Runs one transfer and reads it as the commands would, but with limits chosen by the test. The
  // result is "ok", the reader's error text, or "send: " with the error when no response head
  // arrived. Without timeouts, only a limit set on the request itself is given.
  std::string read_with(std::optional<StreamTimeouts> timeouts, backend::Request request) {
    // The emitter of the asking window, "ask".
    ChatWindow window{[this](std::string_view e, const Json& p) {
      sent_by_reader.push_back("ask " + std::string(e) + " " + p.dump());
    }};
    std::optional<std::string> outcome;
    boost::asio::co_spawn(
        io(),
        [&]() -> boost::asio::awaitable<void> {
          // The transfer is started on the coroutine's own executor, so a single thread drives
          // both and the captured locals need no lock.
          auto pipe = start_transfer(std::move(request), co_await boost::asio::this_coro::executor);
          // Kept in scope until the coroutine ends, so it covers the early co_return below as well
          // as the normal way out.
          PipeCloser closer{pipe};
          auto head = co_await await_head(*pipe);
          if (!head) {
            outcome = "send: " + head.error();
            co_return;
          }
          auto read = co_await read_chat_stream(*pipe, *head, window, std::nullopt, timeouts);
          outcome = read ? "ok" : read.error();
        },
        boost::asio::detached);
    // A test may call read_with several times. A loop that has run out of work counts as stopped,
    // and its run functions return at once until it is restarted.
    io().restart();
    // The guard keeps the loop from stopping while the coroutine merely waits. A stopped loop
    // would make run_one_for return immediately, and outcome would never be set.
    auto guard = boost::asio::make_work_guard(io());
    while (!outcome) io().run_one_for(20ms);
    // The transfers run on this loop: the hang-up the reader asked for runs here too.
    io().poll();
    return *outcome;
  }
  // Events collect here over all calls within one test, so a check sees those of earlier calls
  // too.
  std::vector<std::string> sent_by_reader;
};

// The first limit applies until data arrives and the second one after that. The stalled start
// reports 1s, from 1000 ms and not from 20 ms. The pause after "one" runs into 50 ms, which the
// text shows in whole seconds as 0s.
TEST_F(ChatStreamLimits, NoDataWithinTheLimitInForceFailsWithItsSeconds) {
  backend.route("POST", "/slow-start", Reply::sse({}).then_stall());
  EXPECT_EQ(read_with(StreamTimeouts{1000ms, 20ms}, backend::Request::to_backend("POST", "/slow-start")),
            "Response timed out: no data received for 1s");

  backend.route("POST", "/pause", Reply::sse({delta("one")}).then_stall());
  EXPECT_EQ(read_with(StreamTimeouts{5000ms, 50ms}, backend::Request::to_backend("POST", "/pause")),
            "Response timed out: no data received for 0s");
  EXPECT_EQ(sent_by_reader, std::vector<std::string>{"ask text-chat-chunk \"one\""});
  // The reader hung up: the stalled connections are gone.
  EXPECT_TRUE(backend.wait_until_idle());

  // Pieces that keep coming within the limit never time out, however long
  // the whole answer takes.
  backend.route("POST", "/steady", Reply::sse({delta("a"), delta("b"), delta("c"), "[DONE]"}, 30ms));
  // The events come 30 ms apart, well inside the 200 ms allowed between them, and the limit starts
  // anew with each piece.
  EXPECT_EQ(read_with(StreamTimeouts{200ms, 200ms}, backend::Request::to_backend("POST", "/steady")), "ok");
}

// No data timeouts are passed, so only the 300 ms limit on the whole request can end the stalled
// body. Its text names no seconds, which sets it apart from the limit on silence.
TEST_F(ChatStreamLimits, TheWholeRequestLimitDuringTheBodyHasItsOwnText) {
  backend.route("POST", "/long", Reply::sse({delta("one")}).then_stall());
  EXPECT_EQ(read_with(std::nullopt, backend::Request::to_backend("POST", "/long").whole_request_limit(300ms)),
            "Response timed out while receiving data");
  // What arrived before the limit was relayed at once and stays with the window, although the read
  // as a whole failed.
  EXPECT_EQ(sent_by_reader, std::vector<std::string>{"ask text-chat-chunk \"one\""});
}

}  // namespace
}  // namespace kiru::chat::testing
