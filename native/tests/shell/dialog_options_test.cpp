/*
 * Dialog arguments go through `read_dialog_options` as parsed JSON, and the tests check the
 * options that come out or the full refusal text. The options may stand directly in the arguments
 * or inside an `options` object, and both forms must read alike. Each option may be left out, but
 * one that is present with the wrong type refuses the whole call.
 */
#include <gtest/gtest.h>

#include "shell/dialog.h"

namespace kiru::shell {
namespace {

constexpr std::string_view kOpen = "plugin:dialog|open";

TEST(DialogOptions, ReadsEveryOptionPlainOrWrapped) {
  const Json options = Json::parse(R"({"title":"Pick","defaultPath":"/tmp","directory":false,"multiple":true,
      "filters":[{"name":"Documents","extensions":["pdf","docx"]},{"extensions":["txt"]}]})");
  // The same options are read twice, first as the arguments themselves and then under `options`,
  // with one set of expectations for both.
  for (const Json& args : {options, Json{{"options", options}}}) {
    auto read = read_dialog_options(kOpen, args);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->title, "Pick");
    EXPECT_EQ(read->default_path, "/tmp");
    EXPECT_FALSE(read->directory);
    EXPECT_TRUE(read->multiple);
    ASSERT_EQ(read->filters.size(), 2u);
    EXPECT_EQ(read->filters[0].name, "Documents");
    EXPECT_EQ(read->filters[0].extensions, (std::vector<std::string>{"pdf", "docx"}));
    // The second filter in the input has no `name`, so it gets this default.
    EXPECT_EQ(read->filters[1].name, "Files");
  }
  auto none = read_dialog_options(kOpen, Json::object());
  ASSERT_TRUE(none);
  // An option that was not given stays unset, which differs from an empty title.
  EXPECT_FALSE(none->title);
  EXPECT_TRUE(none->filters.empty());
}

TEST(DialogOptions, AWrongTypeIsRefusedWithItsField) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The error names the option, not the spot inside it: a bad element, `name` or extension is
  // reported under `filters`, with the type of the inner value that failed. In the wrapped case
  // the field is `multiple`, while `options` is named only when it is itself not a map.
  const Case cases[] = {
      {R"({"title":1})", "invalid args `title` for command `plugin:dialog|open`: invalid type: integer `1`, expected a string"},
      {R"({"defaultPath":["/"]})",
       "invalid args `defaultPath` for command `plugin:dialog|open`: invalid type: sequence, expected a string"},
      {R"({"directory":"yes"})",
       "invalid args `directory` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
      {R"({"options":{"multiple":1}})",
       "invalid args `multiple` for command `plugin:dialog|open`: invalid type: integer `1`, expected a boolean"},
      {R"({"options":"all"})",
       "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"all\", expected a map"},
      {R"({"filters":{}})", "invalid args `filters` for command `plugin:dialog|open`: invalid type: map, expected a sequence"},
      {R"({"filters":[3]})", "invalid args `filters` for command `plugin:dialog|open`: invalid type: integer `3`, expected a map"},
      {R"({"filters":[{"name":false}]})",
       "invalid args `filters` for command `plugin:dialog|open`: invalid type: boolean `false`, expected a string"},
      {R"({"filters":[{"extensions":["pdf",2]}]})",
       "invalid args `filters` for command `plugin:dialog|open`: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_dialog_options(kOpen, Json::parse(c.args));
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(read.error(), c.error) << c.args;
  }
}

}  // namespace
}  // namespace kiru::shell
