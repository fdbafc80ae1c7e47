// The JSON text writer gives exactly the bytes the answer path gives for the
// same document: strings with every escape and invalid UTF-8 form, numbers at
// their limits, nesting, and keys in the order written.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/invocation.h"
#include "core/encoding/json_text.h"
#include "core/json.h"

namespace kiru {
namespace {

std::string escaped_string(std::string_view text) {
  JsonTextWriter out;
  out.string(text);
  return std::move(out).take();
}

TEST(JsonTextWriter, StringsMatchTheAnswerTextOfTheSameValue) {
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
  for (const auto& text : cases)
    EXPECT_EQ(escaped_string(text), commands::answer_text(Json(text))) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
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
  out.begin_object().end_object();
  out.end_array();

  Json expected = Json::array();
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
    commands::Responder text_host([&](Result<Json> r) { values.push_back(r ? r->dump() : "error " + r.error()); },
                                  [&](std::string text) { texts.push_back(std::move(text)); });
    text_host.resolve_text({R"([{"b":1,"a":"\u00e9"}])"});
    EXPECT_TRUE(text_host.settled());
    text_host.resolve_text({"[]"});
  }
  EXPECT_EQ(texts, std::vector<std::string>({R"([{"b":1,"a":"\u00e9"}])"}));
  EXPECT_TRUE(values.empty());

  texts.clear();
  {
    commands::Responder value_host([&](Result<Json> r) { values.push_back(r ? r->dump() : "error " + r.error()); });
    value_host.resolve_text({R"([{"b":1,"a":"x"}])"});
    commands::Responder broken([&](Result<Json> r) { values.push_back(r ? r->dump() : "error " + r.error()); });
    broken.resolve_text({"[{"});
  }
  EXPECT_EQ(values, std::vector<std::string>({R"([{"b":1,"a":"x"}])", "error the answer could not be written"}));
}

}  // namespace
}  // namespace kiru
