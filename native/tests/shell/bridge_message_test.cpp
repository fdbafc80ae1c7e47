/*
 * These tests hand raw message text and an expected key to `read_bridge_message`, then compare the
 * result, or the exact error text, with what the case lists. Together they pin an order of checks:
 * size in bytes, then nesting depth, then JSON syntax and shape, then the key, and only for a
 * keyed message the fields in detail. The last test calls `json_nesting` directly, since the depth
 * bound rests on how it counts.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

namespace kiru::shell {
namespace {

constexpr std::string_view kKey = "k3y";

// Gives `depth` openers followed by `depth` closers, so `nested(3)` is `[[[]]]` and the argument
// is exactly the number of levels it adds.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(BridgeMessage, ReadsAKeyedCall) {
  auto m = read_bridge_message(R"({"cmd":"get_notes","args":{"a":[1,{"b":null}]},"key":"k3y"})", kKey);
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->keyed);
  EXPECT_EQ(m->command, "get_notes");
  EXPECT_EQ(m->args, Json::parse(R"({"a":[1,{"b":null}]})"));

  // Leaving `args` out gives an empty object, while an explicit `"args":null` is refused in the
  // next test.
  auto no_args = read_bridge_message(R"({"cmd":"get_version","key":"k3y"})", kKey);
  ASSERT_TRUE(no_args) << no_args.error();
  EXPECT_EQ(no_args->args, Json::object());
}

TEST(BridgeMessage, RefusesWhatIsNotAWellTypedMessage) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Every object here carries the right key, because a field error is given only to a keyed
  // message. The cases go from text that does not parse, to JSON that is not an object, to a wrong
  // `cmd`, to a wrong `args`.
  const Case cases[] = {
      {"", "invalid bridge message: not JSON"},
      {"{\"cmd\":", "invalid bridge message: not JSON"},
      {"{\"cmd\":\"x\",\"key\":\"k3y\"} trailing", "invalid bridge message: not JSON"},
      {"[1,2]", "invalid bridge message: expected an object"},
      {"\"get_version\"", "invalid bridge message: expected an object"},
      {"null", "invalid bridge message: expected an object"},
      {R"({"key":"k3y"})", "invalid bridge message: field `cmd`: missing field `cmd`"},
      {R"({"cmd":5,"key":"k3y"})", "invalid bridge message: field `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"cmd":null,"key":"k3y"})", "invalid bridge message: field `cmd`: invalid type: null, expected a string"},
      {R"({"cmd":["get_version"],"key":"k3y"})",
       "invalid bridge message: field `cmd`: invalid type: sequence, expected a string"},
      {R"({"cmd":"x","args":[1],"key":"k3y"})",
       "invalid bridge message: field `args`: invalid type: sequence, expected a map"},
      {R"({"cmd":"x","args":"a","key":"k3y"})",
       "invalid bridge message: field `args`: invalid type: string \"a\", expected a map"},
      {R"({"cmd":"x","args":null,"key":"k3y"})",
       "invalid bridge message: field `args`: invalid type: null, expected a map"},
      {R"({"cmd":"x","args":7.5,"key":"k3y"})",
       "invalid bridge message: field `args`: invalid type: floating point `7.5`, expected a map"},
  };
  for (const auto& c : cases) {
    auto m = read_bridge_message(c.text, kKey);
    // Stops the test here on an unexpected success, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

// A message without this window's key is read no further than its command
// name: its other fields, however wrong, never produce a field error.
TEST(BridgeMessage, TheKeyIsCheckedBeforeAnyOtherField) {
  struct Case {
    std::string text;
    std::string command;  // empty: refused as foreign
  };
  // The key has to match exactly: another case, a trailing space, a number or no key at all each
  // leave the message unkeyed. It is still returned with its command when `cmd` is a string;
  // without a usable `cmd` it gets the one foreign text instead of a field error.
  const Case cases[] = {
      {R"({"cmd":"get_version","args":[1],"key":"guess"})", "get_version"},
      {R"({"cmd":"get_version","args":"x"})", "get_version"},
      {R"({"cmd":"get_version","args":{},"key":5})", "get_version"},
      {R"({"cmd":"get_version","key":"K3Y"})", "get_version"},
      {R"({"cmd":"get_version","key":"k3y "})", "get_version"},
      {R"({"cmd":7,"args":[1],"key":"guess"})", ""},
      {R"({"args":{}})", ""},
  };
  for (const auto& c : cases) {
    auto m = read_bridge_message(c.text, kKey);
    // An empty `command` marks a case that must fail, and such a result holds no message for the
    // checks below.
    if (c.command.empty()) {
      ASSERT_FALSE(m) << c.text;
      EXPECT_EQ(m.error(), kBridgeMessageForeign) << c.text;
      continue;
    }
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_FALSE(m->keyed) << c.text;
    EXPECT_EQ(m->command, c.command);
    EXPECT_EQ(m->args, Json::object()) << "a foreign message's arguments are not read";
  }
  // A window whose key is not set matches nothing, not even an empty key.
  auto empty = read_bridge_message(R"({"cmd":"get_version","key":""})", "");
  // Reading succeeds because `cmd` is a string; only the match between two empty keys is denied.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->keyed);
}

TEST(BridgeMessage, BoundsSizeBeforeParsing) {
  const BridgeLimits limits{.max_bytes = 64, .max_nesting = 256};
  std::string fits = R"({"cmd":"x","key":"k3y","args":{"t":")";
  // Pads the text to exactly the limit: the opening part is 36 bytes and the closing `"}}` is 3,
  // so 64 - 36 - 3 = 25 letters are added.
  fits += std::string(64 - fits.size() - 3, 'a') + "\"}}";
  ASSERT_EQ(fits.size(), 64u);
  EXPECT_TRUE(read_bridge_message(fits, kKey, limits));

  // One byte more is refused, even though it is not JSON at all.
  std::string over = fits + " ";
  auto m = read_bridge_message(over, kKey, limits);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "bridge message refused: 65 bytes is more than the limit of 64 bytes");
  // 65 open brackets are not JSON either, so getting the size text shows that the length is looked
  // at before the parser runs.
  EXPECT_EQ(read_bridge_message(std::string(65, '['), kKey, limits).error(),
            "bridge message refused: 65 bytes is more than the limit of 64 bytes");

  // With no limits passed the standard ones apply. Spaces alone would fail as "not JSON" if they
  // reached the parser.
  auto standard = read_bridge_message(std::string(kMaxBridgeMessageBytes + 1, ' '), kKey);
  ASSERT_FALSE(standard);
  EXPECT_EQ(standard.error(), "bridge message refused: 16777217 bytes is more than the limit of 16777216 bytes");
}

TEST(BridgeMessage, BoundsNestingBeforeParsing) {
  // Pastes `args` in unquoted as the value of `v`, so a case can put any text there, balanced or
  // not.
  auto message = [](const std::string& args) { return R"({"cmd":"x","key":"k3y","args":{"v":)" + args + "}}"; };
  // The message object and args count two levels: 254 more fit under 256.
  EXPECT_TRUE(read_bridge_message(message(nested(254)), kKey));
  // The deepest path is 2 levels for the message, 1 for the outer array and 253 for one sibling,
  // which makes 256. Adding both siblings together would go far past the limit.
  EXPECT_TRUE(read_bridge_message(message("[" + nested(253) + "," + nested(253) + "]"), kKey))
      << "siblings do not add up";

  // The first and last cases are one level over: 2 + 255, and 2 + 127 + 128 with both bracket
  // kinds counted in one depth. The last one also lacks most of its closers, which must not matter
  // because the depth is refused before the syntax.
  const std::string too_deep[] = {
      message(nested(255)),
      message(std::string(200000, '[') + std::string(200000, ']')),
      std::string(200000, '['),  // unclosed, and not JSON either: refused for its depth first
      message(std::string(127, '[') + std::string(128, '{') + "}"),
  };
  for (const auto& text : too_deep) {
    auto m = read_bridge_message(text, kKey);
    // Only the first 80 characters go into the failure output, as some of these texts are hundreds
    // of thousands long.
    ASSERT_FALSE(m) << text.substr(0, 80);
    EXPECT_EQ(m.error(), "bridge message refused: nested deeper than 256 levels");
  }
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  const std::string in_string = message("\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"");
  auto m = read_bridge_message(in_string, kKey);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->args["v"].get<std::string>(), std::string(300, '[') + "\"" + std::string(300, '{'));
}

TEST(BridgeMessage, NestingCountsOnlyStructure) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  // In the string case, `"\\"` ends at its second quote because the backslash before it is itself
  // escaped, while `\"` does not end the string that follows. In the last case closers without an
  // opener do not take the depth below zero, so the one `[` after them still gives 1.
  const Case cases[] = {
      {"", 0},
      {"1", 0},
      {"[]", 1},
      {"[[],[[]]]", 3},
      {R"({"a":{"b":[{}]}})", 4},
      {R"(["[[[", "\\", "\"[["])", 1},
      {"]]]][", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting(c.text, 100), c.depth) << c.text;
  // The count returned is the limit plus one, not the true depth of 1000, so a caller can only
  // tell that the limit was passed.
  EXPECT_EQ(json_nesting(std::string(1000, '['), 10), 11u) << "stops once past the limit";
}

}  // namespace
}  // namespace kiru::shell
