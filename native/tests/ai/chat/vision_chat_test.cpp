// The vision chat through the dispatcher against the fake backend, with its
// time limits shortened: what is sent, which window hears the answer, the
// log lines, and how each failure ends.

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "ai/chat/vision_chat.h"
#include "core/encoding/base64.h"
#include "core/logging/log.h"
#include "support/chat_fixture.h"
#include "vision_routes.h"

namespace kiru::chat::testing {
namespace {

using namespace std::chrono_literals;
using commands::testing::ok;
using commands::testing::rejected;
using kiru::testing::content_delta;
using kiru::testing::kVisionRoute;
using kiru::testing::vision_answer;

// A stall can run into one of three limits: 300 ms for headers, 1000 ms before the first data, 200
// ms between data, all well under the 10 s for the whole request. The timeout texts print whole
// seconds, so 1000 ms reads as 1s and 200 ms as 0s.
constexpr VisionLimits kShort{.connect = 2000ms,
                              .whole_request = 10000ms,
                              .headers = 300ms,
                              .stream = {.before_first_data = 1000ms, .between_data = 200ms}};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
// Passes the command's arguments on and adds kShort as the last one. The parameters must stay in
// the order of the arg entries in kTable: those are matched by position, and their strings only
// name the JSON keys.
constexpr auto short_limited = [](std::string prompt, std::string image, std::string token,
                                  std::optional<std::uint32_t> max_tokens,
                                  std::optional<std::vector<ChatMessage>> messages,
                                  std::optional<std::uint64_t> captured_at, ChatContext context) {
  return stream_vision_chat_within(std::move(prompt), std::move(image), std::move(token), max_tokens,
                                   std::move(messages), captured_at, std::move(context), kShort);
};
// The optional arguments may be left out of a call: ask() with an empty object sends only prompt,
// imageData and token. constinit makes the build fail if the table cannot be formed at compile
// time.
constinit const auto kTable = commands::make_table_from(commands::rows(commands::command<"stream_vision_chat", commands::Mode::Async>(
    short_limited, commands::arg<std::string>("prompt"), commands::arg<std::string>("imageData"),
    commands::arg<std::string>("token"), commands::arg<std::optional<std::uint32_t>>("maxTokens"),
    commands::arg<std::optional<std::vector<ChatMessage>>>("messages"),
    commands::arg<std::optional<std::uint64_t>>("capturedAt"), chat_context())));
#pragma GCC diagnostic pop

// The leading bytes of a 1920 x 1080 baseline JPEG: SOI, a JFIF APP0, SOF0.
std::vector<std::uint8_t> jpeg_head(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  // Height comes before width, high byte first: 1080 is 0x04 0x38 and 1920 is 0x07 0x80.
  const std::vector<std::uint8_t> sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(height >> 8),
                                         static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
                                         static_cast<std::uint8_t>(width), 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
  b.insert(b.end(), sof.begin(), sof.end());
  // The end marker follows with no scan data, 41 bytes in all, so a reader can learn the size but
  // has no pixels to decode.
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// Adds a log sink and a ready question to ChatFixture. ask() runs the command through kTable to
// its answer; the backend, sent() and logged() then show what happened on the way.
class VisionChat : public ChatFixture {
 protected:
  void SetUp() override {
    // The sink keeps a reference to log_lines, so TearDown has to take it off the logger before
    // the fixture's members are destroyed; otherwise later log lines would go to a dead stream.
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines);
    log::target("app_lib")->sinks().push_back(sink);
  }
  void TearDown() override {
    auto& sinks = log::target("app_lib")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
  std::string logged() const { return log_lines.str(); }

  std::string ask(Json args) {
    Json all = {{"prompt", "What is this?"}, {"imageData", image}, {"token", "tok"}};
    // Keys in args replace the defaults or join them, so a test names only what it changes.
    for (auto& [key, value] : args.items()) all[key] = value;
    return call(kTable, "stream_vision_chat", all, "input");
  }

  std::string image = encoding::data_url("image/jpeg", jpeg_head(1920, 1080));
  std::ostringstream log_lines;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

TEST_F(VisionChat, AQuestionStreamsItsAnswerToTheAskingWindowWithNoModel) {
  backend.route("POST", std::string(kVisionRoute), vision_answer({"A ", "cat"}));
  EXPECT_EQ(ask(Json::object()), ok(nullptr));

  // Payloads are compared as JSON text, hence the inner quotes around each piece. The events go to
  // "input", the window ask() names as the caller, and the end event comes after the last chunk.
  EXPECT_EQ(sent(), (std::vector<Sent>{
                        {"text-chat-chunk", "\"A \"", "input"},
                        {"text-chat-chunk", "\"cat\"", "input"},
                        {"text-chat-end", R"({"success":true,"usage":null,"model":null,"finishReason":null})", "input"},
                    }));
  const auto requests = backend.requests_to(kVisionRoute);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("x-app-client"), "KiruApp/1.2.1 kiru-shell");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("x-kiru-usage-feature"), std::nullopt);
  EXPECT_EQ(requests[0].body, R"({"detail":"low","imageData":")" + image +
                                  R"(","maxTokens":800,"prompt":"What is this?","temperature":0.3})");

  const std::string log = logged();
  // bytes is the decoded size, here 41, not the length of the base64 text.
  const std::string started = "[vision] request started structured=false image: header=data:image/jpeg;base64 bytes=" +
                              std::to_string(jpeg_head(1920, 1080).size()) + " size=1920x1080";
  EXPECT_NE(log.find(started), std::string::npos) << log;
  EXPECT_NE(log.find("[vision] response status=200"), std::string::npos) << log;
  EXPECT_NE(log.find("[vision] stream finished success=true"), std::string::npos) << log;
}

TEST_F(VisionChat, AConversationIsSentWithItsCaptureTime) {
  backend.route("POST", std::string(kVisionRoute), vision_answer({"ok"}));
  const Json messages = Json::array({{{"role", "assistant"}, {"content", "Hello"}}, {{"role", "user"}, {"content", "And now?"}}});
  // 50 is below the minimum, so 100 is sent. The list passes because its last message is from the
  // user; an assistant may open it.
  EXPECT_EQ(ask({{"messages", messages}, {"capturedAt", 1700000000123ULL}, {"maxTokens", 50}}), ok(nullptr));
  const auto body = backend.requests_to(kVisionRoute).at(0).json();
  // The list goes through text so that it is a nlohmann::json when compared.
  EXPECT_EQ(body["messages"], nlohmann::json::parse(messages.dump()));
  EXPECT_EQ(body["capturedAt"], 1700000000123ULL);
  EXPECT_EQ(body["maxTokens"], 100);
  EXPECT_EQ(body["detail"], "auto");
  EXPECT_NE(logged().find("[vision] request started structured=true"), std::string::npos) << logged();
}

TEST_F(VisionChat, ARefusedConversationSendsAndLogsNothing) {
  Json messages = Json::array();
  // One message past the limit of 40. Both refusals come before the log line and the request, so
  // the checks below hold for the two calls together.
  for (int i = 0; i < 41; ++i) messages.push_back({{"role", "user"}, {"content", "q"}});
  EXPECT_EQ(ask({{"messages", messages}}), rejected("Invalid Vision conversation"));
  EXPECT_EQ(ask({{"messages", Json::array()}}), rejected("Invalid Vision conversation"));
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(logged().find("[vision]"), std::string::npos) << logged();
  EXPECT_EQ(sent(), std::vector<Sent>{});
}

TEST_F(VisionChat, FailuresAnswerTheirTextsAndSendNoEndEvent) {
  struct Case {
    const char* name;
    Reply reply;
    std::string answer;
    const char* log;
  };
  Reply silent = Reply::sse({});
  silent.stall_before_headers = true;
  // The first three rows run into the headers, first-data and between-data limits of kShort in
  // turn. The 401 waits for none of them: its code field leads the answer, with the status after
  // it.
  std::vector<Case> cases = {
      {"no headers", silent, rejected(std::string(kVisionNoHeaders)),
       "[vision] no response headers within the first-chunk limit"},
      {"no data after the headers", Reply::sse({}).then_stall(), rejected("Response timed out: no data received for 1s"),
       "[vision] stream finished success=false"},
      {"a stall between data", Reply::sse({content_delta("half")}).then_stall(),
       rejected("Response timed out: no data received for 0s"), "[stream] no data for 0s, received_any=true"},
      {"refused", Reply::json(401, {{"code", "UNAUTHORIZED"}}), rejected("UNAUTHORIZED (401 Unauthorized)"),
       "[vision] response status=401"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.route("POST", std::string(kVisionRoute), c.reply);
    // The cases share this stream; without emptying it a later case could pass on an earlier one's
    // lines.
    log_lines.str("");
    EXPECT_EQ(ask(Json::object()), c.answer);
    EXPECT_NE(logged().find(c.log), std::string::npos) << logged();
    // The command hung up on a stalling server.
    EXPECT_TRUE(backend.wait_until_idle());
  }
  // Events add up over all four cases. The one chunk is from the stall between data, sent on
  // before the failure and not taken back.
  EXPECT_TRUE(sent_named("text-chat-end").empty());
  EXPECT_EQ(sent_named("text-chat-chunk"), (std::vector<Sent>{{"text-chat-chunk", "\"half\"", "input"}}));
}

TEST_F(VisionChat, AConnectionThatCannotBeMadeLogsItAsSuch) {
  ::setenv("KIRU_API_URL_DEV", "http://127.0.0.1:1", 1);
  const std::string answer = ask(Json::object());
  EXPECT_TRUE(answer.starts_with("error ")) << answer;
  // "error " is six characters long, so some text must follow it.
  EXPECT_GT(answer.size(), 6u);
  EXPECT_NE(logged().find("[vision] request failed timeout=false connect=true"), std::string::npos) << logged();
}

TEST(VisionImageDescription, FourForms) {
  const std::string jpeg = encoding::data_url("image/jpeg", jpeg_head(1920, 1080));
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  struct Case {
    std::string url;
    std::string described;
  };
  // len is the length of the whole URL: 22 characters up to the comma plus "abc" make 25. "QQ" is
  // refused for its missing padding. "data:," has an empty payload, which decodes to 0 bytes and
  // then fails as an image rather than as base64.
  const std::vector<Case> cases = {
      {"plain text", "not a data URL, len=10"},
      {"data:image/png;base64,abc", "header=data:image/png;base64 invalid base64, len=25"},
      {"data:image/png;base64,QQ", "header=data:image/png;base64 invalid base64, len=24"},
      {jpeg, "header=data:image/jpeg;base64 bytes=" + std::to_string(jpeg_head(1920, 1080).size()) + " size=1920x1080"},
      {encoding::data_url("image/png", junk), "header=data:image/png;base64 bytes=3 unreadable image"},
      {"data:,", "header=data: bytes=0 unreadable image"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_image_data(c.url), c.described) << c.url;
}

}  // namespace
}  // namespace kiru::chat::testing
