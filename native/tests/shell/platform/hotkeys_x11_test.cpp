// Global hot keys against a real X server: presses sent with xdotool, and a
// second X client standing in for another program that holds a combination.
// Skipped without $DISPLAY.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/platform/hotkeys.h"
#include "windows/shortcuts/registration.h"
#include "windows/shortcuts/shortcut_map.h"

#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kiru {
namespace {

using platform::HotkeyState;

// Another X client: grabs a combination the way a second program would.
class OtherClient {
 public:
  // XOpenDisplay answers null when it cannot connect, so a test must assert open() before grab(),
  // which uses the display unchecked.
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  // The X server drops a client's grabs when its connection closes, so destroying this object is
  // how the other program lets go.
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // True when the server granted the grab (no BadAccess).
  bool grab(KeySym key, unsigned modifiers) {
    // Reset for each call, otherwise one refusal would make later grabs look refused too.
    refused_ = false;
    // Xlib's error handler is shared by the whole process, and the default one exits on a protocol
    // error. It is replaced only for this grab and then put back.
    auto previous = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    // XGrabKey only queues a request. The round trip makes the server answer now, so a BadAccess
    // arrives while on_error is still installed and before refused_ is read.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !refused_;
  }

 private:
  static int on_error(Display*, XErrorEvent* event) {
    if (event->error_code == BadAccess) refused_ = true;
    return 0;
  }
  // Static because an Xlib error handler is a plain function with no argument for user data.
  static inline bool refused_ = false;
  Display* display_;
};

// Gives each test hot keys of its own. Events arrive only while the test runs the default GLib
// main loop, so a press has to be followed by pump_until before its effect can be seen.
class GlobalHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    // Has to come before GTK is initialised, which is when the backend is chosen. Without it a
    // Wayland session could be picked even though DISPLAY is set.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto made = platform::create_hotkeys();
    ASSERT_TRUE(made.ok()) << made.error();
    hotkeys_ = std::move(*made);
  }

  void TearDown() override {
    // Handlers capture the test's locals by reference, and those are gone by now. The hot keys are
    // therefore dropped before the loop runs again to use up leftover events. After a skipped
    // SetUp the pointer is null and reset does nothing.
    hotkeys_.reset();
    drain();
  }

  // Sends keys the way a user would press them, e.g. "ctrl+shift+k".
  static void press(const std::string& keys) {
    // A failed assertion here returns from press only, so the calling test is marked as failed but
    // carries on.
    ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0) << keys;
  }

  // Runs the main loop until `done` holds; the bound only keeps a broken
  // grab from hanging the suite.
  static bool pump_until(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the first turn of the loop, so one that already holds returns
    // at once. Each round handles what is pending without blocking, then sleeps 5 ms so that the
    // wait does not spin.
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::unique_ptr<platform::Hotkeys> hotkeys_;
};

TEST_F(GlobalHotkeys, APressReachesItsHandlerOnceWithItsRelease) {
  std::vector<HotkeyState> seen;
  ASSERT_TRUE(hotkeys_->register_hotkey("CommandOrControl+Shift+K", [&](HotkeyState s) { seen.push_back(s); }).ok());
  press("ctrl+shift+k");
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
  // The wait accepts two or more events, so a surplus one that has arrived by then fails this
  // exact comparison instead of going unnoticed.
  EXPECT_EQ(seen, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));
}

TEST_F(GlobalHotkeys, LockKeysDoNotHideACombination) {
  int presses = 0;
  // The comparison adds 1 for a press and 0 for a release, so the count covers presses only.
  ASSERT_TRUE(hotkeys_->register_hotkey("Control+Alt+L", [&](HotkeyState s) { presses += s == HotkeyState::Pressed; }).ok());
  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    press(lock);  // on
    // An X grab matches the modifier state exactly, and an active lock key is part of that state.
    // With Caps Lock on, Ctrl+Alt+L arrives as Control, Mod1 and Lock together, which a grab for
    // Control and Mod1 alone would miss.
    int before = presses;
    press("ctrl+alt+l");
    press(lock);  // off again
    EXPECT_TRUE(pump_until([&] { return presses == before + 1; })) << "with " << lock << " on";
  }
}

TEST_F(GlobalHotkeys, ACombinationThisAppHoldsIsInUse) {
  ASSERT_TRUE(hotkeys_->register_hotkey("CommandOrControl+Shift+K", [](HotkeyState) {}).ok());
  auto again = hotkeys_->register_hotkey("CommandOrControl+Shift+K", [](HotkeyState) {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Shortcut 'CommandOrControl+Shift+K' is already in use");
  // The clash is found by the combination and not by its spelling, yet the message quotes the text
  // just as the caller passed it.
  auto spelled_otherwise = hotkeys_->register_hotkey("ctrl + shift + k", [](HotkeyState) {});
  ASSERT_FALSE(spelled_otherwise.ok());
  EXPECT_EQ(spelled_otherwise.error(), "Shortcut 'ctrl + shift + k' is already in use");
}

TEST_F(GlobalHotkeys, ACombinationAnotherProgramHoldsIsInUseUntilItLetsGo) {
  {
    OtherClient other;
    ASSERT_TRUE(other.open());
    // The other client grabs only the plain state, with no lock bits. That one grab must be enough
    // to have the registration refused.
    ASSERT_TRUE(other.grab(XK_j, ControlMask | Mod1Mask));
    auto taken = hotkeys_->register_hotkey("Control+Alt+J", [](HotkeyState) {});
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "Shortcut 'Control+Alt+J' is already in use");
    // A refused registration must leave no entry behind, or the app would believe it holds a key
    // that it does not.
    EXPECT_FALSE(hotkeys_->is_registered(*platform::parse_accelerator("Control+Alt+J")));
  }
  // The block's end closed the other connection, so the same text must now register.
  EXPECT_TRUE(hotkeys_->register_hotkey("Control+Alt+J", [](HotkeyState) {}).ok());
}

TEST_F(GlobalHotkeys, UnregisteringFreesTheCombinationForOthers) {
  ASSERT_TRUE(hotkeys_->register_hotkey("Control+Alt+U", [](HotkeyState) {}).ok());
  OtherClient other;
  ASSERT_TRUE(other.open());
  // The refusal comes from the X server, which proves a real grab and not just an entry in the
  // app's own list.
  EXPECT_FALSE(other.grab(XK_u, ControlMask | Mod1Mask));
  EXPECT_TRUE(hotkeys_->unregister_hotkey("Control+Alt+U"));
  // A second removal finds nothing and answers false, and the grab that follows shows the server
  // has let go as well.
  EXPECT_FALSE(hotkeys_->unregister_hotkey("Control+Alt+U"));
  EXPECT_TRUE(other.grab(XK_u, ControlMask | Mod1Mask));
}

TEST_F(GlobalHotkeys, UnreadableTextAnswersTheReadersError) {
  auto bad = hotkeys_->register_hotkey("Ctrl+Foo", [](HotkeyState) {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid accelerator \"Ctrl+Foo\": unknown key \"Foo\"");
}

// Shortcut types over the real hot keys.
class ShortcutRegistration : public GlobalHotkeys {
 protected:
  // Registers through the fixture's hot keys and map. The callback notes presses only, so one key
  // stroke adds one entry to fired_ although its release is reported too.
  Result<void> set(std::string_view type, std::string_view accelerator) {
    return shortcuts::register_shortcut_with(*hotkeys_, map_, type, accelerator,
                                             [this](const std::string& fired, HotkeyState state) {
                                               if (state == HotkeyState::Pressed) fired_.push_back(fired);
                                             });
  }
  // Copies the table inside the callback, so tests compare a snapshot and keep no reference into
  // the map.
  shortcuts::ShortcutTable table() { return *map_.with([](const shortcuts::ShortcutTable& t) { return t; }); }
  // Asks the hot keys and not the map, so a test can notice when the stored table and the held
  // combinations drift apart.
  bool grabbed(const char* accelerator) { return hotkeys_->is_registered(*platform::parse_accelerator(accelerator)); }

  shortcuts::ShortcutMap map_;
  std::vector<std::string> fired_;
};

TEST_F(ShortcutRegistration, APressReachesTheHandlerWithItsType) {
  ASSERT_TRUE(set("suggestion3", "CommandOrControl+Shift+K").ok());
  EXPECT_EQ(table(), (shortcuts::ShortcutTable{{"suggestion3", "CommandOrControl+Shift+K"}}));
  press("ctrl+shift+k");
  ASSERT_TRUE(pump_until([&] { return !fired_.empty(); }));
  EXPECT_EQ(fired_, (std::vector<std::string>{"suggestion3"}));
}

TEST_F(ShortcutRegistration, AnUnknownTypeChangesNothing) {
  ASSERT_TRUE(set("listen", "CommandOrControl+Shift+L").ok());
  // Type names are case sensitive, so "Listen" is unknown. The combination is valid and free,
  // which leaves the type as the only ground for refusal.
  auto refused = set("Listen", "Control+Alt+L");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unknown shortcut type: Listen");
  EXPECT_EQ(table(), (shortcuts::ShortcutTable{{"listen", "CommandOrControl+Shift+L"}}));
  EXPECT_TRUE(grabbed("Control+Shift+L"));
}

TEST_F(ShortcutRegistration, AFailedChangeKeepsTheOldShortcut) {
  ASSERT_TRUE(set("listen", "CommandOrControl+Shift+L").ok());
  ASSERT_TRUE(set("answer", "CommandOrControl+Shift+I").ok());

  // Fails on a combination held by "listen", written differently from how it was registered. The
  // next attempt fails earlier, on text that cannot be read. Neither may cost "answer" its old
  // shortcut.
  auto taken = set("answer", "Control+Shift+L");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Shortcut 'Control+Shift+L' is already in use");
  auto unreadable = set("answer", "Ctrl+Shift+Nope");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "Invalid accelerator \"Ctrl+Shift+Nope\": unknown key \"Nope\"");

  EXPECT_EQ(table(), (shortcuts::ShortcutTable{{"listen", "CommandOrControl+Shift+L"}, {"answer", "CommandOrControl+Shift+I"}}));
  EXPECT_TRUE(grabbed("Control+Shift+L"));
  // The table alone would not show a lost grab, so a real press checks that the old combination
  // still fires, and with its own type.
  press("ctrl+shift+i");
  ASSERT_TRUE(pump_until([&] { return !fired_.empty(); }));
  EXPECT_EQ(fired_, (std::vector<std::string>{"answer"}));
}

TEST_F(ShortcutRegistration, AFailedFirstRegistrationLeavesTheTypeWithout) {
  ASSERT_TRUE(set("listen", "CommandOrControl+Shift+L").ok());
  ASSERT_FALSE(set("answer", "Control+Shift+L").ok());
  EXPECT_FALSE(table().contains("answer"));
}

TEST_F(ShortcutRegistration, SameAcceleratorAgainOrBlankClearsIt) {
  ASSERT_TRUE(set("hide", " CommandOrControl+Shift+H").ok());
  // Setting the same text again must succeed. If the type's own grab counted as a clash, this
  // would answer "already in use".
  ASSERT_TRUE(set("hide", " CommandOrControl+Shift+H").ok());
  EXPECT_EQ(table().at("hide"), " CommandOrControl+Shift+H");  // kept as passed

  // Blank text means removal here, whereas parse_accelerator refuses the same text as empty. Both
  // the table entry and the grab must go.
  ASSERT_TRUE(set("hide", "   ").ok());
  EXPECT_FALSE(table().contains("hide"));
  EXPECT_FALSE(grabbed("Control+Shift+H"));
}

}  // namespace
}  // namespace kiru
