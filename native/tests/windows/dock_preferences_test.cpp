/*
 * Checks both directions of the dock preferences' JSON form. Parsed or hand-built documents go
 * through from_json, which answers with a value or an error whose exact wording is compared.
 * Defaults go the other way through to_json and are compared as dumped text, so the order of the
 * fields counts too.
 */
#include <gtest/gtest.h>

#include "windows/dock_preferences/dock_preferences.h"

namespace kiru::dock_preferences {
namespace {

using nlohmann::json;

TEST(DockPreferences, ReadsLeniently) {
  struct Case {
    const char* stored;
    std::optional<DockPreferences> expected;
    // Read only for rows whose expected value is nullopt; accepted rows leave it out.
    const char* error = "";
  };
  // A missing or null field takes its default and unknown keys are ignored. An array is read by
  // position, visible first and then iconPng. A field of the wrong type refuses the whole
  // document.
  const Case cases[] = {
      {R"({})", DockPreferences{true, std::nullopt}},
      {R"({"visible": false})", DockPreferences{false, std::nullopt}},
      {R"({"visible": true, "iconPng": "iVBO"})", DockPreferences{true, "iVBO"}},
      {R"({"iconPng": null, "extra": 3})", DockPreferences{true, std::nullopt}},
      {R"([false, "AAAA"])", DockPreferences{false, "AAAA"}},
      {R"([])", DockPreferences{true, std::nullopt}},
      {R"({"visible": "yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {R"({"iconPng": 5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"("text")", std::nullopt, "invalid type: string \"text\", expected struct DockPreferences"},
      {R"(true)", std::nullopt, "invalid type: boolean `true`, expected struct DockPreferences"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto read = from_json(json::parse(c.stored));
    if (c.expected) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(DockPreferences, NamesAStringThatIsNotUtf8InsteadOfThrowing) {
  // Built in code rather than parsed, so the bytes are not checked on the way in.
  const json stored = {{"visible", std::string("on\xff")}};
  auto read = from_json(stored);
  ASSERT_FALSE(read.ok());
  // The stray byte FF comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(read.error(), "invalid type: string \"on\xEF\xBF\xBD\", expected a boolean");
}

TEST(DockPreferences, WritesBothFieldsInOrder) {
  // A plain nlohmann json object sorts its keys and would put iconPng first, so to_json's result
  // has to keep insertion order.
  EXPECT_EQ(to_json(DockPreferences{}).dump(), R"({"visible":true,"iconPng":null})");
  EXPECT_EQ(to_json(DockPreferences{false, "QUJD"}).dump(), R"({"visible":false,"iconPng":"QUJD"})");
}

}  // namespace
}  // namespace kiru::dock_preferences
