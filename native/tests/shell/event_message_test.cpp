// The script a pushed event reaches a page as is the same whether its payload
// came as a value or already written as text, and the same bytes as the
// document form of the whole message gives: every escape, unicode, invalid
// UTF-8 (in the payload, the event name and the target), addressed or not.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/invocation.h"
#include "core/encoding/json_text.h"
#include "core/json.h"
#include "shell/event_message.h"

namespace kiru::shell {
namespace {

// The message and its script as a document, serialised and escaped again.
std::string script_of_document(std::string_view event, const Json& payload, const std::optional<std::string>& target) {
  const std::string message = commands::answer_text(
      Json{{"event", event}, {"payload", payload}, {"target", target ? Json(*target) : Json()}});
  return "window.__KIRU_IPC_DISPATCH__&&window.__KIRU_IPC_DISPATCH__(" + commands::answer_text(Json(message)) + ")";
}

// The same value written with the text writer, field by field.
void write(JsonTextWriter& out, const Json& value) {
  if (value.is_object()) {
    out.begin_object();
    for (const auto& [key, item] : value.items()) {
      out.key(key);
      write(out, item);
    }
    out.end_object();
  } else if (value.is_array()) {
    out.begin_array();
    for (const auto& item : value) write(out, item);
    out.end_array();
  } else if (value.is_string()) {
    out.string(value.get_ref<const std::string&>());
  } else if (value.is_number_unsigned()) {
    out.unsigned_integer(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out.integer(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    out.number(value.get<double>());
  } else if (value.is_boolean()) {
    out.boolean(value.get<bool>());
  } else {
    out.null();
  }
}

struct Case {
  std::string event;
  Json payload;
  std::optional<std::string> target;
};

TEST(EventMessage, TextAndValuePayloadsGiveThePageTheSameScript) {
  static constexpr char kControls[] = "nul \0 bel \x07 esc \x1B del \x7F \b\f\n\r\t";
  const std::vector<Case> cases = {
      {"plain", nullptr, std::nullopt},
      {"notes:changed", Json{{"id", "a"}, {"n", Json::array({1, 2.5, -3e10, true, nullptr})}}, std::nullopt},
      {"realtime:request-updated",
       Json{{"answer", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD \u2028 \u2029"},
            {"quoted", "say \"hi\" \\ back \\\"\\"},
            {"controls", std::string(kControls, sizeof kControls - 1)}},
       std::string("main")},
      {"bad \xFF name", Json{{"k\xC3", "lone \x80, overlong \xC0\xAF, surrogate \xED\xA0\x80, cut \xE2\x82"}},
       std::string("win \xF5\x80")},
      {"listen", "a string payload with </script> and ${x} and `ticks`", std::string("listen")},
      {"big", Json{{"answer", std::string(24'000, 'x') + "\""}}, std::nullopt},
      {"", Json::array(), std::string()},
  };
  for (const auto& c : cases) {
    const std::string expected = script_of_document(c.event, c.payload, c.target);
    // A value: serialised once, as the shell does for every event built as a document.
    EXPECT_EQ(dispatch_script(event_message(c.event, commands::answer_text(c.payload), c.target)), expected) << c.event;
    // Text written by the text writer, as a module sends a written payload.
    JsonTextWriter written;
    write(written, c.payload);
    EXPECT_EQ(dispatch_script(event_message(c.event, std::move(written).take(), c.target)), expected) << c.event;
  }
}

}  // namespace
}  // namespace kiru::shell
