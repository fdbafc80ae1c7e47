// The JSON text writer gives exactly the bytes the answer path gives for the
// same document: strings with every escape and invalid UTF-8 form, numbers at
// their limits, nesting, and keys in the order written.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/events.h"
#include "core/commands/invocation.h"
#include "core/encoding/json_text.h"
#include "core/json.h"

namespace kiru {
namespace {

// Writes one string through a fresh writer. take() is called on an rvalue because it hands over
// the finished text, after which the writer is not used again.
std::string escaped_string(std::string_view text) {
  JsonTextWriter out;
  out.string(text);
  return std::move(out).take();
}

TEST(JsonTextWriter, StringsMatchTheAnswerTextOfTheSameValue) {
  // The expected bytes are not spelled out: both paths get the same input and must agree. The
  // string with a zero byte needs its length of 18 given, since a plain literal would be cut after
  // "nul ".
  const std::vector<std::string> cases = {
      "",
      "plain ascii",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("nul \0 unit \x1F del \x7F", 18),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87",
      "\xEF\xBF\xBD already a replacement",
      "lone continuation \x80 and \xBF",
      "overlong \xC0\xAF and \xC1\xBF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80 half",
      "past the top \xF4\x90\x80\x80 and \xF5\x80",
      "bytes never used \xFE\xFF",
      "cut short \xE2\x82 then ascii",
      "cut at the end \xF0\x9F\x98",
      "\xC3",
      "a bad byte after a good start \xE2\x28\xA1",
  };
  // The failure message dumps with the replace handler because the default one throws on invalid
  // UTF-8, which many of these cases hold.
  for (const auto& text : cases)
    EXPECT_EQ(escaped_string(text), commands::answer_text(Json(text))) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Plain runs are scanned several bytes at a time: a byte to escape or to
// check is found at every place within and across those steps.
TEST(JsonTextWriter, StringsMatchWhereverTheEscapedByteFalls) {
  // The zero byte is built with a count, as the literal "\0" would give an empty string.
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\0'), "\x1F", " ", "~", "\x7F",
                                             "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82"};
  for (const auto& special : specials) {
    // The first special moves through offsets 0 to 17 while the filler stays 17 long, and a second
    // one closes the text. With before = 3 that is three 'a', the special, fourteen 'b' and the
    // special again, so a cut sequence is met both in front of a letter and at the very end. At 17
    // the two specials touch.
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string text = std::string(before, 'a') + special + std::string(17 - before, 'b') + special;
      EXPECT_EQ(escaped_string(text), commands::answer_text(Json(text))) << before << " " << Json(special).dump(-1, ' ', true, Json::error_handler_t::replace);
    }
  }
}

TEST(JsonTextWriter, RecordsMatchTheAnswerTextOfTheirDocument) {
  JsonTextWriter out;
  out.begin_array();
  out.begin_object()
      .field("id", std::string("a"))
      .field("min", std::numeric_limits<std::int64_t>::min())
      .field("max", std::numeric_limits<std::int64_t>::max())
      .field("zero", std::int64_t{0})
      .field("yes", true)
      .field("no", false)
      .field("none", std::optional<std::string>())
      .field("some", std::optional<std::string>("s\xFF"))
      .field("noCount", std::optional<std::int64_t>())
      .field("count", std::optional<std::int64_t>(-5))
      .field("k\xC3\xA9y \"q\"", std::string_view("v"))
      .key("umax")
      .unsigned_integer(std::numeric_limits<std::uint64_t>::max())
      .key("numbers")
      .begin_array()
      .number(1.0)
      .number(0.1)
      .number(-2.5e-7)
      .number(1e300)
      .number(std::numeric_limits<double>::infinity())
      .number(std::numeric_limits<double>::quiet_NaN())
      .end_array()
      .key("written")
      .raw(R"({"x":[1,"\u0001"]})")
      .key("empty")
      .begin_array()
      .end_array()
      .key("nested")
      .begin_array()
      .begin_object()
      .end_object()
      .begin_array()
      .null()
      .integer(1)
      .end_array()
      .end_array()
      .end_object();
  // An empty object as second element checks that the comma between elements is written even when
  // the neighbour has no fields.
  out.begin_object().end_object();
  out.end_array();

  Json expected = Json::array();
  // Json keeps keys in the order they are inserted, so these assignments must follow the order of
  // the writer calls above. Swapping two of them would make the texts differ though the values are
  // equal.
  Json first = Json::object();
  first["id"] = "a";
  first["min"] = std::numeric_limits<std::int64_t>::min();
  first["max"] = std::numeric_limits<std::int64_t>::max();
  first["zero"] = 0;
  first["yes"] = true;
  first["no"] = false;
  first["none"] = nullptr;
  first["some"] = "s\xFF";
  first["noCount"] = nullptr;
  first["count"] = -5;
  first["k\xC3\xA9y \"q\""] = "v";
  // This is above the signed 64-bit maximum, so it needs the unsigned path on both sides.
  first["umax"] = std::numeric_limits<std::uint64_t>::max();
  // JSON has no spelling for infinity or NaN. The library writes both as null, and the writer has
  // to do the same.
  first["numbers"] = Json::array({1.0, 0.1, -2.5e-7, 1e300, std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()});
  first["written"] = Json{{"x", Json::array({1, "\u0001"})}};
  first["empty"] = Json::array();
  first["nested"] = Json::array({Json::object(), Json::array({nullptr, 1})});
  expected.push_back(first);
  expected.push_back(Json::object());

  EXPECT_EQ(std::move(out).take(), commands::answer_text(expected));
}

// A written answer reaches a host that takes text as it is, and one that
// takes values as the value it spells; nothing is answered twice.
TEST(Responder, AWrittenAnswerGoesOutAsTextOrAsItsValue) {
  std::vector<std::string> texts;
  std::vector<std::string> values;
  {
    // The first callback takes values and errors, the second takes finished text. The block ends
    // the responder's life before the lists are checked, so an answer sent on destruction would
    // show up too.
    commands::Responder text_host([&](Result<Json> r) { values.push_back(r ? r->dump() : "error " + r.error()); },
                                  [&](std::string text) { texts.push_back(std::move(text)); });
    text_host.resolve_text({R"([{"b":1,"a":"\u00e9"}])"});
    EXPECT_TRUE(text_host.settled());
    // The responder is already settled, so this second answer must be dropped; the list below
    // holds the first one alone.
    text_host.resolve_text({"[]"});
  }
  EXPECT_EQ(texts, std::vector<std::string>({R"([{"b":1,"a":"\u00e9"}])"}));
  EXPECT_TRUE(values.empty());

  texts.clear();
  {
    // Without a text callback the written answer is parsed and delivered as a value. Its dump
    // still has "b" before "a", so the key order survives.
    commands::Responder value_host([&](Result<Json> r) { values.push_back(r ? r->dump() : "error " + r.error()); });
    value_host.resolve_text({R"([{"b":1,"a":"x"}])"});
    commands::Responder broken([&](Result<Json> r) { values.push_back(r ? r->dump() : "error " + r.error()); });
    // Text that does not parse cannot become a value, so the caller gets an error instead of being
    // left without an answer.
    broken.resolve_text({"[{"});
  }
  EXPECT_EQ(values, std::vector<std::string>({R"([{"b":1,"a":"x"}])", "error the answer could not be written"}));
}

// A written event payload reaches an emitter that takes text as it is, and
// one that takes values as the value it spells; one that does not parse
// reaches neither.
TEST(EventEmitter, AWrittenPayloadGoesOutAsTextOrAsItsValue) {
  std::vector<std::string> texts;
  std::vector<std::string> values;
  auto record_value = [&](std::string_view event, const Json& payload) {
    values.push_back(std::string(event) + " " + payload.dump());
  };
  const commands::EventEmitter text_host(record_value, [&](std::string_view event, commands::EventText payload) {
    texts.push_back(std::string(event) + " " + payload.json);
  });
  EXPECT_TRUE(text_host.takes_text());
  commands::send_text(text_host, "e", {R"({"b":1,"a":"\u00e9"})"});
  // A payload sent as a value goes to the value callback even on an emitter that also takes text,
  // so the two lists stay apart.
  commands::send(text_host, "v", Json{{"k", 1}});
  EXPECT_EQ(texts, std::vector<std::string>({R"(e {"b":1,"a":"\u00e9"})"}));
  EXPECT_EQ(values, std::vector<std::string>({R"(v {"k":1})"}));

  texts.clear();
  values.clear();
  // A single callable converts to an emitter that has no text callback, which is why takes_text()
  // is false.
  const commands::EventEmitter value_host = record_value;
  EXPECT_FALSE(value_host.takes_text());
  commands::send_text(value_host, "e", {R"({"b":1,"a":"x"})"});
  // Unlike a broken answer, a broken event is dropped silently: no error entry appears in the
  // values below.
  commands::send_text(value_host, "broken", {"{\"a\":"});
  // An emitter with no callbacks must accept a payload and do nothing with it.
  commands::send_text(commands::EventEmitter(), "nobody", {"1"});
  EXPECT_EQ(values, std::vector<std::string>({R"(e {"b":1,"a":"x"})"}));
  EXPECT_TRUE(texts.empty());
}

}  // namespace
}  // namespace kiru
