// Registration under a desktop that binds the whole set by id (the
// GlobalShortcuts portal), against a recording stand-in for the desktop.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "windows/shortcuts/registration.h"
#include "windows/shortcuts/shortcut_map.h"

namespace kiru::shortcuts {
namespace {

// The desktop side: records every set it is given; refuses while `refuse`.
class RecordingDesktop final : public platform::ShortcutSet {
 public:
  // The call is recorded before the refusal, so calls counts attempts while bound holds the last
  // accepted set. An accepted set replaces the earlier one entirely, which is why a caller must
  // pass every shortcut each time.
  Result<void> bind(const std::vector<platform::ShortcutBinding>& set) override {
    calls.push_back(set);
    if (refuse) return error(std::string("refused by the user"));
    bound = set;
    return {};
  }
  // id -> trigger of the bound set.
  std::vector<std::pair<std::string, std::string>> triggers() const {
    // Gives the portal's notation, not the app's: CommandOrControl+Shift+L becomes CTRL+SHIFT+l.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& b : bound) out.emplace_back(b.id, platform::portal_trigger(b.accelerator));
    return out;
  }
  bool refuse = false;
  std::vector<std::vector<platform::ShortcutBinding>> calls;
  std::vector<platform::ShortcutBinding> bound;
};

// The order matters: a test below changes entries 1, 2 and 3 by index as answer, panel and notes,
// and an earlier entry keeps a combination that a later one repeats.
std::vector<std::pair<std::string, std::string>> defaults() {
  return {{"listen", "CommandOrControl+Shift+L"}, {"answer", "CommandOrControl+Shift+I"},
          {"panel", "CommandOrControl+Shift+P"},  {"notes", "CommandOrControl+Shift+N"},
          {"context", "CommandOrControl+Shift+V"}, {"hide", "CommandOrControl+Shift+H"},
          {"opacity", "CommandOrControl+Shift+O"}, {"opacity_up", "CommandOrControl+Shift+Up"},
          {"opacity_down", "CommandOrControl+Shift+Down"}, {"suggestion1", "CommandOrControl+1"},
          {"suggestion2", "CommandOrControl+2"},  {"suggestion3", "CommandOrControl+3"},
          {"suggestion4", "CommandOrControl+4"}};
}

// Returns a copy, so the checks read the table after the map's accessor has finished.
ShortcutTable table_of(ShortcutMap& map) {
  return *map.with([](ShortcutTable& t) { return t; });
}

TEST(ShortcutSetRegistration, StartUpBindsTheThirteenInOneSetById) {
  RecordingDesktop desktop;
  ShortcutMap map;
  // Two levels of answer: the result fails when the desktop refuses the set, while the list inside
  // it names single entries that were left out.
  auto refused = register_shortcuts_in_set(desktop, map, defaults());
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_TRUE(refused->empty());
  ASSERT_EQ(desktop.calls.size(), 1u);
  EXPECT_EQ(desktop.bound.size(), 13u);
  // The map keeps accelerators as they were written; only the desktop side sees the portal's form.
  for (const auto& [type, accelerator] : defaults()) EXPECT_EQ(table_of(map).at(type), accelerator);
  auto triggers = desktop.triggers();
  EXPECT_NE(std::find(triggers.begin(), triggers.end(), std::pair<std::string, std::string>{"listen", "CTRL+SHIFT+l"}),
            triggers.end());
  EXPECT_NE(std::find(triggers.begin(), triggers.end(), std::pair<std::string, std::string>{"suggestion4", "CTRL+4"}),
            triggers.end());
}

TEST(ShortcutSetRegistration, StartUpLeavesOutWhatCannotBeBoundAndBindsTheRest) {
  RecordingDesktop desktop;
  ShortcutMap map;
  auto entries = defaults();
  entries[1].second = "CommandOrControl+Shift+Nope";   // answer: unreadable
  entries[2].second = "CommandOrControl+Shift+L";      // panel: listen's combination
  entries[3].second = "  ";                            // notes: no shortcut
  auto refused = register_shortcuts_in_set(desktop, map, entries);
  ASSERT_TRUE(refused.ok()) << refused.error();
  // Only answer and panel are reported, in the order of the entries. The blank notes entry counts
  // as a choice, not an error.
  ASSERT_EQ(refused->size(), 2u);
  EXPECT_EQ((*refused)[0].type, "answer");
  EXPECT_EQ((*refused)[0].error, "Invalid accelerator \"CommandOrControl+Shift+Nope\": unknown key \"Nope\"");
  EXPECT_EQ((*refused)[1].type, "panel");
  EXPECT_EQ((*refused)[1].error, "Shortcut 'CommandOrControl+Shift+L' is already in use");
  EXPECT_EQ(desktop.calls.size(), 1u);
  // Thirteen entries less two refused and one blank.
  EXPECT_EQ(desktop.bound.size(), 10u);
  EXPECT_FALSE(table_of(map).contains("notes"));
}

TEST(ShortcutSetRegistration, RefusedStartUpChangesNothing) {
  RecordingDesktop desktop;
  desktop.refuse = true;
  ShortcutMap map;
  auto refused = register_shortcuts_in_set(desktop, map, defaults());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "refused by the user");
  // The map must not list shortcuts that the desktop never bound.
  EXPECT_TRUE(table_of(map).empty());
}

TEST(ShortcutSetRegistration, RebindReplacesTheWholeSetAndARefusalKeepsTheOldShortcut) {
  RecordingDesktop desktop;
  ShortcutMap map;
  ASSERT_TRUE(register_shortcuts_in_set(desktop, map, defaults()).ok());

  ASSERT_TRUE(register_shortcut_in_set(desktop, map, "listen", "Alt+L").ok());
  ASSERT_EQ(desktop.calls.size(), 2u);
  EXPECT_EQ(desktop.bound.size(), 13u);  // the whole set again, listen changed
  EXPECT_EQ(table_of(map).at("listen"), "Alt+L");

  // From here the desktop refuses, so the next rebind reaches it and is turned down there.
  desktop.refuse = true;
  auto refused = register_shortcut_in_set(desktop, map, "listen", "Alt+K");
  ASSERT_FALSE(refused.ok());
  // A refused rebind is reported as a combination in use; the desktop's own text, "refused by the
  // user", does not come through.
  EXPECT_EQ(refused.error(), "Shortcut 'Alt+K' is already in use");
  EXPECT_EQ(table_of(map).at("listen"), "Alt+L");
  // The desktop's last accepted set still has Alt+L, so the map and the desktop agree after the
  // refusal.
  auto triggers = desktop.triggers();
  EXPECT_NE(std::find(triggers.begin(), triggers.end(), std::pair<std::string, std::string>{"listen", "ALT+l"}),
            triggers.end());
}

TEST(ShortcutSetRegistration, RebindErrorsAskNothingOfTheDesktop) {
  struct Case {
    const char* type;
    const char* accelerator;
    const char* error;
  };
  const Case cases[] = {
      {"louder", "Alt+L", "Unknown shortcut type: louder"},
      {"listen", "Alt+Nope", "Invalid accelerator \"Alt+Nope\": unknown key \"Nope\""},
      {"listen", "CommandOrControl+Shift+I", "Shortcut 'CommandOrControl+Shift+I' is already in use"},  // answer's
  };
  for (const auto& c : cases) {
    // A new desktop and map for each case, so the one expected call is the start-up's own and any
    // second call comes from the rebind.
    RecordingDesktop desktop;
    ShortcutMap map;
    ASSERT_TRUE(register_shortcuts_in_set(desktop, map, defaults()).ok());
    auto answer = register_shortcut_in_set(desktop, map, c.type, c.accelerator);
    ASSERT_FALSE(answer.ok()) << c.accelerator;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(desktop.calls.size(), 1u) << c.accelerator;
    // The old shortcut survives each of these errors, including the two aimed at listen itself.
    EXPECT_EQ(table_of(map).at("listen"), "CommandOrControl+Shift+L");
  }
}

TEST(ShortcutSetRegistration, BlankAcceleratorUnbindsTheType) {
  RecordingDesktop desktop;
  ShortcutMap map;
  ASSERT_TRUE(register_shortcuts_in_set(desktop, map, defaults()).ok());
  ASSERT_TRUE(register_shortcut_in_set(desktop, map, "hide", "").ok());
  // The other twelve are bound again as a new set without hide; there is no separate call to
  // unbind one.
  EXPECT_EQ(desktop.bound.size(), 12u);
  EXPECT_FALSE(table_of(map).contains("hide"));
}

}  // namespace
}  // namespace kiru::shortcuts
