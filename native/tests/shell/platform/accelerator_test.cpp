/*
 * Runs tables of accelerator texts through parse_accelerator and checks what comes out: a set of
 * modifiers and one key, or an error message. A value that parsed is then handed to one of two
 * writers, format_accelerator for the canonical text and portal_trigger for the XDG shortcut
 * syntax. No hot key is registered here, so the cases depend on nothing but their text.
 */
#include <string>

#include <gtest/gtest.h>

#include "shell/platform/hotkeys.h"

namespace kiru::platform {
namespace {

using namespace modifier;

// The modifiers are bits of one byte, so their order and repeats in the text leave no trace:
// "Control+Shift+Shift+k" expects the same value as a single Shift would.
struct Readable {
  const char* text;
  std::uint8_t modifiers;
  Key key;
};

TEST(Accelerator, ReadsTheNamesTheSettingsUse) {
  const Readable cases[] = {
      {"CommandOrControl+Shift+L", kControl | kShift, Key::L},
      {"CommandOrControl+Shift+Up", kControl | kShift, Key::Up},
      {"CommandOrControl+Shift+Down", kControl | kShift, Key::Down},
      {"CommandOrControl+4", kControl, Key::Digit4},
      {"Cmd+Shift+K", kControl | kShift, Key::K},  // a stored typed form grabs what its normalised form grabs
      {"CmdOrCtrl+K", kControl, Key::K},
      {" ctrl + alt + delete ", kControl | kAlt, Key::Delete},
      {"Option+F5", kAlt, Key::F5},
      {"Super+Space", kSuper, Key::Space},
      {"Meta+Space", kSuper, Key::Space},
      {"Control+Shift+Shift+k", kControl | kShift, Key::K},
      {"Shift+KeyA", kShift, Key::A},
      {"Alt+Digit0", kAlt, Key::Digit0},
      {"Ctrl+ArrowLeft", kControl, Key::Left},
      {"Ctrl+Slash", kControl, Key::Slash},
      {"Ctrl+/", kControl, Key::Slash},
      {"Ctrl+Shift+BracketLeft", kControl | kShift, Key::BracketLeft},
      {"Alt+Numpad7", kAlt, Key::Numpad7},
      {"Ctrl+Return", kControl, Key::Enter},
      {"Ctrl+Esc", kControl, Key::Escape},
      {"F24", 0, Key::F24},
      {"Ctrl+F", kControl, Key::F},
      {"MediaPlayPause", 0, Key::MediaPlayPause},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // The assertion has to come before the dereferences below, since only a good result holds a
    // value. It also ends the whole test, so cases after the first unreadable text are not tried.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(Accelerator, RefusesTextItCannotRead) {
  // Messages are compared whole and quote the text untrimmed, so three spaces come back as three
  // spaces. The table also settles which error wins: "K+Ctrl" has two readable parts in the wrong
  // order and gets the "one main key only" message, not one about an unknown modifier or key.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Invalid accelerator \"\": it is empty"},
      {"   ", "Invalid accelerator \"   \": it is empty"},
      {"Ctrl+", "Invalid accelerator \"Ctrl+\": a part is empty"},
      {"Ctrl++K", "Invalid accelerator \"Ctrl++K\": a part is empty"},
      {"+K", "Invalid accelerator \"+K\": a part is empty"},
      {"Ctrl+Shift", "Invalid accelerator \"Ctrl+Shift\": no main key after the modifiers"},
      {"Shift", "Invalid accelerator \"Shift\": no main key after the modifiers"},
      {"Ctrl+K+L", "Invalid accelerator \"Ctrl+K+L\": one main key only, after the modifiers"},
      {"K+Ctrl", "Invalid accelerator \"K+Ctrl\": one main key only, after the modifiers"},
      {"Hyper+K", "Invalid accelerator \"Hyper+K\": unknown modifier \"Hyper\""},
      {"Ctrl+F25", "Invalid accelerator \"Ctrl+F25\": unknown key \"F25\""},
      {"Ctrl+Foo", "Invalid accelerator \"Ctrl+Foo\": unknown key \"Foo\""},
      {"Ctrl+KeyAB", "Invalid accelerator \"Ctrl+KeyAB\": unknown key \"KeyAB\""},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), message);
  }
}

TEST(Accelerator, CanonicalTextReadsBackTheSame) {
  for (const char* text : {"CommandOrControl+Shift+Up", "Alt+Super+F12", "Shift+Numpad0", "Ctrl+Backquote"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed.ok()) << text;
    // The round trip compares parsed values, not texts, because the writer may pick another
    // spelling: "CommandOrControl" reads as kControl and is written as "Control".
    auto again = parse_accelerator(format_accelerator(*parsed));
    ASSERT_TRUE(again.ok()) << format_accelerator(*parsed);
    EXPECT_EQ(*again, *parsed);
  }
  // Shows the writer's own order and case: Shift comes first in the input but after Control in the
  // output, and "k" becomes "K".
  EXPECT_EQ(format_accelerator(*parse_accelerator("Shift+CommandOrControl+k")), "Control+Shift+K");
}

}  // namespace
}  // namespace kiru::platform

namespace kiru::platform {
namespace {

TEST(PortalTrigger, WritesTheXdgShortcutSyntax) {
  // The trigger spelling differs from the canonical one: modifiers are in capitals, letter keys
  // are lower case and named keys use X keysym names, so Key::L with Control and Shift gives
  // "CTRL+SHIFT+l".
  struct Case {
    const char* accelerator;
    const char* trigger;
  };
  const Case cases[] = {
      // The thirteen defaults' shapes.
      {"CommandOrControl+Shift+L", "CTRL+SHIFT+l"},
      {"CommandOrControl+Shift+Up", "CTRL+SHIFT+Up"},
      {"CommandOrControl+Shift+Down", "CTRL+SHIFT+Down"},
      {"CommandOrControl+1", "CTRL+1"},
      // Modifier order is fixed whatever the text's order.
      {"Super+Shift+Alt+Ctrl+K", "CTRL+ALT+SHIFT+LOGO+k"},
      {"F24", "F24"},
      {"Alt+Space", "ALT+space"},
      {"Ctrl+Enter", "CTRL+Return"},
      {"Ctrl+Backspace", "CTRL+BackSpace"},
      {"Ctrl+PageDown", "CTRL+Page_Down"},
      {"Ctrl+Escape", "CTRL+Escape"},
      {"Ctrl+/", "CTRL+slash"},
      {"Ctrl+'", "CTRL+apostrophe"},
      {"Ctrl+`", "CTRL+grave"},
      {"Ctrl+[", "CTRL+bracketleft"},
      {"Alt+Numpad7", "ALT+KP_7"},
      {"Alt+NumpadEnter", "ALT+KP_Enter"},
      {"PrintScreen", "Print"},
      {"ScrollLock", "Scroll_Lock"},
      {"AudioVolumeMute", "XF86AudioMute"},
      {"MediaTrackPrevious", "XF86AudioPrev"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.accelerator);
    ASSERT_TRUE(parsed.ok()) << c.accelerator;
    // The trigger is made from the parsed value, so aliases in the accelerator cannot reach it:
    // "Ctrl" and "CommandOrControl" both end up as "CTRL".
    EXPECT_EQ(portal_trigger(*parsed), c.trigger) << c.accelerator;
  }
}

}  // namespace
}  // namespace kiru::platform
