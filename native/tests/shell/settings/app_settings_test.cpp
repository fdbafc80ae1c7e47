/*
 * Checks how a settings record is written as JSON, read back from JSON and turned into a list of
 * shortcut bindings. Reading runs from one table, in which an input is paired with either the
 * record it must give or the exact error text. Expected records start from the defaults and state
 * only their differences, so a changed default reaches these cases without edits. No file is
 * involved: the values go straight between JSON and the structs.
 */
#include "shell/settings/app_settings.h"

#include <functional>
#include <variant>

#include <gtest/gtest.h>

namespace kiru::settings {
namespace {

using nlohmann::json;

// The defaults, written as get_settings answers them: declaration order, compact.
constexpr std::string_view kDefaultsJson =
    R"({"audioSource":"system","qualityMode":"balanced","alwaysOnTop":true,"autoDeleteDays":30,)"
    R"("enableNotifications":true,"hasSeenTutorial":false,"shortcuts":{)"
    R"("listen":"CommandOrControl+Shift+L","answer":"CommandOrControl+Shift+I",)"
    R"("panel":"CommandOrControl+Shift+P","notes":"CommandOrControl+Shift+N",)"
    R"("context":"CommandOrControl+Shift+V","hide":"CommandOrControl+Shift+H",)"
    R"("opacity":"CommandOrControl+Shift+O","opacityUp":"CommandOrControl+Shift+Up",)"
    R"("opacityDown":"CommandOrControl+Shift+Down","suggestion1":"CommandOrControl+1",)"
    R"("suggestion2":"CommandOrControl+2","suggestion3":"CommandOrControl+3",)"
    R"("suggestion4":"CommandOrControl+4"}})";

TEST(AppSettings, DefaultsAreWrittenInDeclarationOrder) {
  // Comparing the dumped text makes the key order part of the check; a moved field fails here even
  // when its value is right.
  EXPECT_EQ(to_json(default_app_settings()).dump(), kDefaultsJson);
  // A plain json object sorts its keys, so this line checks names and values regardless of order.
  EXPECT_EQ(json(default_app_settings()), json::parse(kDefaultsJson));
  EXPECT_EQ(default_app_settings().shortcuts, default_shortcuts());
}

// Works on its own copy of the defaults, so cases cannot affect each other. The std::function
// parameter also fixes the argument type, which lets callers pass lambdas taking `auto&`.
AppSettings with(std::function<void(AppSettings&)> change) {
  AppSettings s = default_app_settings();
  change(s);
  return s;
}

TEST(AppSettings, ReadingRules) {
  using Expected = std::variant<AppSettings, std::string>;  // the record, or the error text
  struct Case {
    const char* input;
    // The alternative held decides what is tested: a record means the read must succeed, a string
    // means it must fail with that text.
    Expected expected;
  };
  const auto defaults = default_app_settings();
  const Case cases[] = {
      // Objects: exact names fill fields, anything else is ignored, gaps take defaults.
      {R"({})", defaults},
      {R"({"listenSpeedMode":"fast","AudioSource":"mic","audio_source":"mic"})", defaults},
      {R"({"audioSource":"mic","autoDeleteDays":7})", with([](auto& s) {
         s.audioSource = "mic";
         s.autoDeleteDays = 7;
       })},
      {R"({"audioSource":"","qualityMode":"anything at all"})", with([](auto& s) {
         // An empty string counts as a given value and does not bring the default back. The next
         // field shows that qualityMode is not checked against a list of known modes.
         s.audioSource = "";
         s.qualityMode = "anything at all";
       })},
      {R"({"shortcuts":{"listen":"Alt+L","unknown":5}})", with([](auto& s) { s.shortcuts.listen = "Alt+L"; })},
      {R"({"shortcuts":{}})", defaults},
      {R"({"alwaysOnTop":false,"enableNotifications":false,"hasSeenTutorial":true,"autoDeleteDays":0})",
       with([](auto& s) {
         s.alwaysOnTop = false;
         s.enableNotifications = false;
         s.hasSeenTutorial = true;
         // Zero is kept as it is, not taken for a missing value that would become 30.
         s.autoDeleteDays = 0;
       })},
      {R"({"autoDeleteDays":4294967295})", with([](auto& s) { s.autoDeleteDays = 4294967295u; })},
      // Arrays: fields in declaration order, trailing ones defaulted, extra ones refused.
      {R"([])", defaults},
      {R"(["mic","high",false,1])", with([](auto& s) {
         // Four elements fill the first four fields by position, so 1 lands in autoDeleteDays,
         // while enableNotifications, hasSeenTutorial and shortcuts take their defaults.
         s.audioSource = "mic";
         s.qualityMode = "high";
         s.alwaysOnTop = false;
         s.autoDeleteDays = 1;
       })},
      {R"(["mic","high",false,1,false,true,["A+1","A+2"]])", with([](auto& s) {
         s.audioSource = "mic";
         s.qualityMode = "high";
         s.alwaysOnTop = false;
         s.autoDeleteDays = 1;
         s.enableNotifications = false;
         s.hasSeenTutorial = true;
         // The nested array follows the same rule: its two elements fill listen and answer, and
         // the other eleven shortcuts keep their defaults.
         s.shortcuts.listen = "A+1";
         s.shortcuts.answer = "A+2";
       })},
      {R"(["a","b",true,1,true,true,{},"one too many"])",
       std::string("invalid length 8, expected struct AppSettings with 7 elements")},
      {R"({"shortcuts":["1","2","3","4","5","6","7","8","9","10","11","12","13","14"]})",
       std::string("invalid length 14, expected struct Shortcuts with 13 elements")},
      // Null is refused for every field.
      {R"({"audioSource":null})", std::string("invalid type: null, expected a string")},
      {R"({"alwaysOnTop":null})", std::string("invalid type: null, expected a boolean")},
      {R"({"autoDeleteDays":null})", std::string("invalid type: null, expected u32")},
      {R"({"shortcuts":null})", std::string("invalid type: null, expected struct Shortcuts")},
      {R"({"shortcuts":{"hide":null}})", std::string("invalid type: null, expected a string")},
      {R"([null])", std::string("invalid type: null, expected a string")},
      {R"(null)", std::string("invalid type: null, expected struct AppSettings")},
      // autoDeleteDays: whole, non-negative, within 32 bits.
      {R"({"autoDeleteDays":-1})", std::string("invalid value: integer `-1`, expected u32")},
      {R"({"autoDeleteDays":30.5})", std::string("invalid type: floating point `30.5`, expected u32")},
      {R"({"autoDeleteDays":30.0})", std::string("invalid type: floating point `30.0`, expected u32")},
      {R"({"autoDeleteDays":3e1})", std::string("invalid type: floating point `30.0`, expected u32")},
      {R"({"autoDeleteDays":"30"})", std::string("invalid type: string \"30\", expected u32")},
      {R"({"autoDeleteDays":4294967296})", std::string("invalid value: integer `4294967296`, expected u32")},
      {R"({"autoDeleteDays":-9223372036854775808})",
       std::string("invalid value: integer `-9223372036854775808`, expected u32")},
      // Other wrong types.
      {R"({"enableNotifications":"yes"})", std::string("invalid type: string \"yes\", expected a boolean")},
      {R"({"enableNotifications":1})", std::string("invalid type: integer `1`, expected a boolean")},
      {R"({"qualityMode":true})", std::string("invalid type: boolean `true`, expected a string")},
      {R"({"audioSource":{}})", std::string("invalid type: map, expected a string")},
      {R"({"audioSource":[]})", std::string("invalid type: sequence, expected a string")},
      {R"({"shortcuts":{"suggestion4":4}})", std::string("invalid type: integer `4`, expected a string")},
      {R"({"shortcuts":"CommandOrControl+L"})",
       std::string("invalid type: string \"CommandOrControl+L\", expected struct Shortcuts")},
      {R"("settings")", std::string("invalid type: string \"settings\", expected struct AppSettings")},
      {R"(5)", std::string("invalid type: integer `5`, expected struct AppSettings")},
      {R"(true)", std::string("invalid type: boolean `true`, expected struct AppSettings")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The reader gets a parsed value, not the text. That is why `3e1` is reported as `30.0`: the
    // parser has already made it a floating point number.
    auto read = read_app_settings(json::parse(c.input));
    // get_if gives null when the case holds an error text, which selects the other branch. A
    // failed ASSERT in either branch ends the whole test, so later cases do not run.
    if (const auto* record = std::get_if<AppSettings>(&c.expected)) {
      ASSERT_TRUE(read.ok()) << read.error();
      // Both sides are compared as dumped JSON so that a mismatch prints two readable records.
      EXPECT_EQ(to_json(*read).dump(), to_json(*record).dump());
    } else {
      ASSERT_FALSE(read.ok()) << to_json(*read).dump();
      EXPECT_EQ(read.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(AppSettings, WrittenRecordReadsBackTheSame) {
  AppSettings s = with([](auto& s) {
    s.audioSource = "mic";
    // Quotes and a non-ASCII letter must pass through the writer and the reader unchanged.
    s.qualityMode = "quality \"quoted\" é";
    s.alwaysOnTop = false;
    // Above 2147483647, the largest signed 32-bit value, so a signed step on the way would show up
    // as a negative number.
    s.autoDeleteDays = 4000000000u;
    s.hasSeenTutorial = true;
    s.shortcuts.opacityDown = "Alt+Down";
    // An empty accelerator must come back empty, not as the default CommandOrControl+4.
    s.shortcuts.suggestion4 = "";
  });
  // The conversion to json sorts the keys, so the record is read in an order other than the one it
  // was written in; objects must be matched by name.
  auto back = read_app_settings(json(to_json(s)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(to_json(s)["autoDeleteDays"].dump(), "4000000000");
}

TEST(AppSettings, ShortcutBindingsFollowDeclarationOrderWithTheirIdentifiers) {
  Shortcuts s = default_shortcuts();
  // One changed shortcut proves that the bindings come from the record passed in and not from the
  // defaults.
  s.opacityUp = "Alt+Up";
  const auto bindings = shortcut_bindings(s);
  // Pairs of id and accelerator. The ids are snake_case where the JSON names are camelCase, as in
  // opacity_up for opacityUp.
  const std::pair<const char*, const char*> expected[] = {
      {"listen", "CommandOrControl+Shift+L"},      {"answer", "CommandOrControl+Shift+I"},
      {"panel", "CommandOrControl+Shift+P"},       {"notes", "CommandOrControl+Shift+N"},
      {"context", "CommandOrControl+Shift+V"},     {"hide", "CommandOrControl+Shift+H"},
      {"opacity", "CommandOrControl+Shift+O"},     {"opacity_up", "Alt+Up"},
      {"opacity_down", "CommandOrControl+Shift+Down"}, {"suggestion1", "CommandOrControl+1"},
      {"suggestion2", "CommandOrControl+2"},       {"suggestion3", "CommandOrControl+3"},
      {"suggestion4", "CommandOrControl+4"},
  };
  // Must stop the test on a mismatch, because the loop below indexes `expected` by the size of
  // `bindings`.
  ASSERT_EQ(bindings.size(), std::size(expected));
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    EXPECT_EQ(bindings[i].id, expected[i].first) << i;
    EXPECT_EQ(bindings[i].accelerator, expected[i].second) << i;
  }
  // Index 7 is the eighth binding, whose id is opacity_up; `field` keeps the JSON spelling beside
  // it.
  EXPECT_EQ(bindings[7].field, "opacityUp");
}

}  // namespace
}  // namespace kiru::settings
