// The vision request body: token clamping and defaults, detail level, the
// conversation rules and the fields that only a conversation carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/chat/vision_body.h"

namespace kiru::chat {
namespace {

using Messages = std::vector<ChatMessage>;

// Roles alternate from "user", and the last message takes last_role whatever came before it:
// conversation(2, "assistant") is user, assistant, while conversation(40) ends with two user
// messages in a row. A count of 0 gives an empty list.
Messages conversation(std::size_t count, std::string last_role = "user", std::string content = "hi") {
  Messages out;
  for (std::size_t i = 1; i < count; ++i) out.push_back({i % 2 ? "user" : "assistant", content});
  if (count > 0) out.push_back({std::move(last_role), std::move(content)});
  return out;
}

TEST(VisionBody, TokensAndDetail) {
  struct Case {
    std::optional<std::uint32_t> requested;
    bool with_messages;
    std::uint32_t sent;
    std::string detail;
  };
  // Without messages an absent count becomes 800, with them 3000. A given count is held to
  // 100..3000 either way: 50 goes out as 100, 101 unchanged, 5000 as 3000. Detail follows the
  // presence of messages alone.
  const std::vector<Case> cases = {
      {std::nullopt, false, 800, "low"},  {std::nullopt, true, 3000, "auto"}, {0, false, 100, "low"},
      {50, false, 100, "low"},            {100, false, 100, "low"},           {101, true, 101, "auto"},
      {2999, false, 2999, "low"},         {3000, true, 3000, "auto"},         {5000, false, 3000, "low"},
      {UINT32_MAX, true, 3000, "auto"},
  };
  for (const auto& c : cases) {
    const std::optional<Messages> messages = c.with_messages ? std::optional(conversation(1)) : std::nullopt;
    auto body = build_vision_body("p", "data:image/png;base64,AA==", c.requested, messages, std::nullopt);
    // The streamed error() is evaluated only when the assertion fails, so it isn't read from a
    // body that holds a value.
    ASSERT_TRUE(body) << body.error();
    const auto label = testing::Message() << c.requested.value_or(0) << " messages=" << c.with_messages;
    EXPECT_EQ((*body)["maxTokens"], c.sent) << label;
    EXPECT_EQ((*body)["detail"], c.detail) << label;
    EXPECT_EQ((*body)["temperature"], 0.3) << label;
  }
}

TEST(VisionBody, ASinglePictureHasNoConversationFieldsAndSortedKeys) {
  // A capture time is given but no messages; the exact text below would not match if capturedAt or
  // an empty messages field slipped in.
  auto body = build_vision_body("Read this", "data:image/jpeg;base64,/9j/", 3000, std::nullopt, 1700000000000ull);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->dump(),
            R"({"detail":"low","imageData":"data:image/jpeg;base64,/9j/","maxTokens":3000,"prompt":"Read this",)"
            R"("temperature":0.3})");
}

TEST(VisionBody, AConversationCarriesItsMessagesAndCaptureTime) {
  const Messages messages = {{"user", "what is this?"}, {"assistant", "a chart"}, {"user", "and the axis?"}};
  auto body = build_vision_body("p", "img", std::nullopt, messages, 1700000000123ull);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->dump(),
            R"({"capturedAt":1700000000123,"detail":"auto","imageData":"img","maxTokens":3000,)"
            R"("messages":[{"content":"what is this?","role":"user"},{"content":"a chart","role":"assistant"},)"
            R"({"content":"and the axis?","role":"user"}],"prompt":"p","temperature":0.3})");

  // Without a capture time the key itself must be absent; contains() would also find one holding
  // null.
  auto without_time = build_vision_body("p", "img", 500, messages, std::nullopt);
  ASSERT_TRUE(without_time) << without_time.error();
  EXPECT_FALSE(without_time->contains("capturedAt"));
  EXPECT_EQ((*without_time)["messages"].size(), 3u);
}

TEST(VisionBody, ConversationRules) {
  // 20,000 characters of content in all, counted as code points: "é" is one.
  const std::string half(10'000, 'a');
  // Each "é" takes two bytes in UTF-8, so half plus accents is 30,000 bytes but 20,000 code
  // points; a byte count would refuse the row that sits exactly at the limit.
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 10'000; ++i) s += "é";
    return s;
  }();
  struct Case {
    std::string name;
    Messages messages;
    bool accepted;
  };
  // In the last row the 30,000-character role is accepted as it stands: the role that has to be
  // exactly "user" is the last message's.
  const std::vector<Case> cases = {
      {"empty list", {}, false},
      {"one user message", conversation(1), true},
      {"40 messages", conversation(40), true},
      {"41 messages", conversation(41), false},
      {"last from the assistant", conversation(2, "assistant"), false},
      {"last role in capitals", conversation(1, "User"), false},
      {"exactly 20,000 characters", {{"assistant", half}, {"user", accents}}, true},
      {"20,001 characters", {{"assistant", half + "b"}, {"user", accents}}, false},
      {"roles are not counted", {{std::string(30'000, 'r'), half}, {"user", half}}, true},
  };
  for (const auto& c : cases) {
    // The list is always present here, so an empty one counts as a conversation and is refused,
    // where std::nullopt means a single picture.
    auto body = build_vision_body("p", "img", 800, c.messages, 1ull);
    if (c.accepted) {
      EXPECT_TRUE(body) << c.name << ": " << body.error();
    } else {
      ASSERT_FALSE(body) << c.name;
      EXPECT_EQ(body.error(), "Invalid Vision conversation") << c.name;
    }
  }
}

}  // namespace
}  // namespace kiru::chat
