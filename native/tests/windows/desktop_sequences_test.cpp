// The desktop-integration commands on a real shell under the test's X
// display (no window manager): the bar's drag with a docked panel following,
// the notch strip's notifications and click-through, the shortcut actions,
// and the task-bar appearance stored beside the settings.

#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "core/runtime/runtime.h"
#include "formats/image/png_encode.h"
#include "shell/platform/desktop.h"
#include "support/shell_session.h"
#include "support/temp_files.h"
#include "windows/desktop_commands.h"
#include "windows/dock_preferences/dock_icon.h"
#include "windows/notch.h"
#include "windows/shortcuts/shortcuts.h"
#include "windows/window_commands.h"

namespace kiru::windows {

// In x_input_shape.cpp, apart from the X11 macros: whether the window's X
// input shape holds no rectangle (pointer events pass through it).
bool x_input_shape_empty(void* gtk_window);

namespace {

using namespace kiru::testing;
namespace h = window_handlers;

// Has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it would
// leave the test running.
#define NEEDS_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display"

// Stands for "no window" or "position unavailable". Comparisons with an expected position then
// simply fail, and polling can go on until the window appears.
constexpr shell::PhysicalPosition kNowhere{-99999, -99999};

shell::PhysicalPosition position(shell::App& app, std::string_view label) {
  auto w = app.get_window(label);
  if (!w) return kNowhere;
  auto p = w->outer_position();
  return p ? *p : kNowhere;
}
// A window that does not exist counts as not visible, so a false result does not prove that the
// window is there.
bool visible(shell::App& app, std::string_view label) {
  auto w = app.get_window(label);
  return w && w->is_visible();
}
std::shared_ptr<DockState> dock_of(shell::App& app) { return app.state().get<DockState>(); }
std::shared_ptr<OverlayMemory> memory_of(shell::App& app) { return app.state().get<OverlayMemory>(); }

// Follows one drag through its states: a move before the start, start and move, end, a second end,
// and a move after the end. Only the move between start and end may shift the windows.
TEST(DesktopSequences, DraggingTheBarMovesItAndTheDockedPanelFollows) {
  NEEDS_DISPLAY();
  run_shell_session(
      [](shell::App& app, EventLog& events) {
        // The app's state owns the drag record, and the test works on that same instance.
        app.state().manage_new<HudDragState>();
        auto drag = app.state().get<HudDragState>();
        // The later numbers are all relative to this starting position, so the test waits until
        // the window has really reached it.
        ASSERT_TRUE(eventually([&] { return position(app, "main") == shell::PhysicalPosition{900, 20}; }));
        ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
        ASSERT_TRUE(events.wait_for(visibility("listen", true)));
        shell::PhysicalPosition docked = kNowhere;
        // Stores the whole position while polling. The panel's x is not fixed by the test, so the
        // check after the drag is relative to what was found here. The expected y is 20 + 60 + 10
        // = 90.
        ASSERT_TRUE(eventually([&] {
          docked = position(app, "listen");
          return docked.y == 90;  // 10 below the bar
        }));

        // No drag yet: a move answers success and nothing moves.
        EXPECT_TRUE(on_main(app, [&] { return hud_drag_move(app, *drag, 5.0, 5.0); }).ok());
        EXPECT_EQ(position(app, "main"), (shell::PhysicalPosition{900, 20}));

        // Grabbing at (1000, 50) with the bar at (900, 20) puts the pointer 100 right of and 30
        // below the bar's corner.
        ASSERT_TRUE(on_main(app, [&] { return hud_drag_start(app, *drag, 1000.0, 50.0); }).ok());
        // Subtracting the grab offset gives (1000.4, 50.5), which becomes (1000, 51). The
        // fractions show that positions are rounded, not cut off: truncation would give 50.
        ASSERT_TRUE(on_main(app, [&] { return hud_drag_move(app, *drag, 1100.4, 80.5); }).ok());
        EXPECT_TRUE(eventually([&] { return position(app, "main") == shell::PhysicalPosition{1000, 51}; }));
        // The panel moves by the bar's own whole-pixel change, 100 and 31, so the gap between them
        // stays the same.
        EXPECT_TRUE(eventually([&] {
          return position(app, "listen") == shell::PhysicalPosition{docked.x + 100, docked.y + 31};
        }));

        EXPECT_TRUE(on_main(app, [&] { return hud_drag_end(*drag); }).ok());
        EXPECT_TRUE(on_main(app, [&] { return hud_drag_end(*drag); }).ok()) << "ending twice is no error";
        // With the drag ended this is like the move before it began: it reports success, and the
        // bar must still be where the drag left it.
        EXPECT_TRUE(on_main(app, [&] { return hud_drag_move(app, *drag, 1500.0, 500.0); }).ok());
        EXPECT_EQ(position(app, "main"), (shell::PhysicalPosition{1000, 51}));
      },
      BarPlacement{true, 900, 20, 400, 60});
}

TEST(DesktopSequences, ADragWithoutTheBarIsRefusedAndStoresNothing) {
  NEEDS_DISPLAY();
  run_shell_session(
      [](shell::App& app, EventLog&) {
        // A local drag record is enough, since the handler takes it by reference and the test can
        // then look inside.
        HudDragState drag;
        auto started = on_main(app, [&] { return hud_drag_start(app, drag, 1.0, 2.0); });
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), "main window not found");
        // `with` wraps the callback's value in a result, so access and content are checked
        // separately. An empty optional means the refused start left no grab offset behind.
        auto stored = drag.with([](std::optional<GrabOffset>& o) { return o.has_value(); });
        ASSERT_TRUE(stored.ok());
        EXPECT_FALSE(*stored);
        // The comma expression gives on_main a value to hand back.
        on_main(app, [&] { return apply_transparency(app), true; });  // nothing to do, no failure
      },
      BarPlacement{false});
}

bool input_shape_empty(const shell::Window& strip) { return x_input_shape_empty(strip.native_handle()); }

TEST(DesktopSequences, NotchNotificationsGoToTheStripWithTheirDuration) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    // Watching starts before the failing call, so the count at the end also covers any event that
    // call might have sent.
    events.watch(app, {"notch:notification"});
    EXPECT_FALSE(has_notch(app)) << "X11 screens have no notch";
    // Without a strip a notification is an error, while changing interactivity, tried next, is
    // accepted and does nothing.
    auto missing = on_main(app, [&] { return show_notch_notification(app, "hi", "info", std::nullopt); });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "notch window not available");
    EXPECT_TRUE(on_main(app, [&] { return set_notch_interactive(app, true); }).ok()) << "no strip: nothing to do";

    on_main(app, [&] { return create_notch_strip(app, NotchGeometry{800, 0, 200, 32, 1}), true; });
    ASSERT_TRUE(app.get_window("notch"));
    struct Case {
      std::optional<std::uint64_t> given;
      std::uint64_t sent;
    };
    // A missing duration becomes 4000, but an explicit 0 is sent as 0: absent and zero must not be
    // merged.
    for (const Case& c : {Case{std::nullopt, 4000}, Case{0, 0}, Case{2500, 2500}}) {
      ASSERT_TRUE(on_main(app, [&] { return show_notch_notification(app, "Saved", "success", c.given); }).ok());
      EXPECT_TRUE(events.wait_for(
          {"notch:notification", Json{{"message", "Saved"}, {"notifType", "success"}, {"durationMs", c.sent}}}));
    }
    EXPECT_EQ(events.events().size(), 3u) << "the failed call emitted nothing";

    auto strip = *app.get_window("notch");
    EXPECT_TRUE(on_main(app, [&] { return input_shape_empty(strip); })) << "built click-through";
    // An interactive strip needs a non-empty input shape to receive the pointer. Switching back
    // must empty it again, so both directions are checked.
    ASSERT_TRUE(on_main(app, [&] { return set_notch_interactive(app, true); }).ok());
    EXPECT_FALSE(on_main(app, [&] { return input_shape_empty(strip); }));
    ASSERT_TRUE(on_main(app, [&] { return set_notch_interactive(app, false); }).ok());
    EXPECT_TRUE(on_main(app, [&] { return input_shape_empty(strip); }));
  });
}

// Calls the shortcut handler directly on the main thread, with no real key grab involved. `hide`
// belongs to the caller, so presses in one test share the hidden flag.
void press(shell::App& app, HideState& hide, const std::string& type,
           platform::HotkeyState state = platform::HotkeyState::Pressed) {
  on_main(app, [&] { return shortcuts::on_shortcut(type, hide, app, state), true; });
}

TEST(DesktopSequences, ShortcutEventsReachEveryWindowAndReleasesNeverAct) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    HideState hide;
    events.watch(app, {"toggle-background-opacity", "adjust-background-opacity", "select-suggestion-by-index"});
    // Sent first on purpose: if a release did act, its event would push the final count above the
    // number of cases.
    press(app, hide, "opacity", platform::HotkeyState::Released);
    struct Case {
      const char* type;
      SeenEvent event;
    };
    // Suggestion shortcuts count from 1 and their event from 0, so "suggestion3" carries 2. The
    // opacity steps are signed, and the plain toggle carries null.
    const Case cases[] = {
        {"opacity", {"toggle-background-opacity", Json(nullptr)}},
        {"opacity_up", {"adjust-background-opacity", Json(10)}},
        {"opacity_down", {"adjust-background-opacity", Json(-10)}},
        {"suggestion3", {"select-suggestion-by-index", Json(2)}},
        {"suggestion1", {"select-suggestion-by-index", Json(0)}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.type);
      press(app, hide, c.type);
      EXPECT_TRUE(events.wait_for(c.event));
    }
    press(app, hide, "not-a-type");
    EXPECT_EQ(events.events().size(), std::size(cases)) << "a release and an unknown type send nothing";
  });
}

// Sets up three windows in different states, with the bar and input visible and listen opened but
// closed again. Restoring must depend on what was visible at the moment of hiding, not on what had
// ever been opened.
TEST(DesktopSequences, TheHideShortcutHidesOurWindowsAndBringsBackTheSameSet) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    HideState hide;
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    ASSERT_TRUE(on_main(app, [&] { return h::close_listen_window(app, *dock_of(app)); }).ok());
    ASSERT_TRUE(h::open_input_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("input", true)));
    // Both conditions have to hold before the shortcut, as the handler acts on the visibility it
    // finds at that moment.
    ASSERT_TRUE(eventually([&] { return visible(app, "input") && !visible(app, "listen"); }));

    press(app, hide, "hide");
    EXPECT_FALSE(visible(app, "main"));
    EXPECT_FALSE(visible(app, "input"));
    EXPECT_TRUE(*hide.with([](HideFlags& f) { return f.hidden; }));

    // A real key press is followed by a release. If the release toggled too, the windows would
    // come straight back.
    press(app, hide, "hide", platform::HotkeyState::Released);
    EXPECT_FALSE(visible(app, "main")) << "a release never acts";

    // The same shortcut reverses itself: the stored flag decides whether a press hides or
    // restores.
    press(app, hide, "hide");
    EXPECT_TRUE(visible(app, "main"));
    EXPECT_TRUE(visible(app, "input"));
    EXPECT_FALSE(visible(app, "listen")) << "hidden before, so it stays hidden";
    EXPECT_FALSE(*hide.with([](HideFlags& f) { return f.hidden; }));
  });
}

// Uses only shortcuts, and each step relies on the windows the previous one left open, so the
// order of the presses is part of the test.
TEST(DesktopSequences, ListenAndPanelShortcutsToggleTheirWindows) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    HideState hide;
    press(app, hide, "listen");
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    ASSERT_TRUE(eventually([&] { return visible(app, "listen"); }));

    // The settings overlay takes the docked listen window's place; closing
    // it by its shortcut brings that window back.
    press(app, hide, "panel");
    ASSERT_TRUE(eventually([&] { return visible(app, "panel") && !visible(app, "listen"); }));
    press(app, hide, "panel");
    EXPECT_TRUE(events.wait_for(visibility("panel", false)));
    EXPECT_TRUE(eventually([&] { return !visible(app, "panel") && visible(app, "listen"); }));

    // Listen is visible again at this point, so the press closes it. Had the panel not brought it
    // back, the same press would open it.
    press(app, hide, "listen");
    EXPECT_TRUE(events.wait_for(visibility("listen", false)));
    EXPECT_TRUE(eventually([&] { return !visible(app, "listen"); }));

    // Listen while the settings are up: the settings go first, then listen opens.
    press(app, hide, "panel");
    ASSERT_TRUE(eventually([&] { return visible(app, "panel"); }));
    // Drops the earlier panel and listen events, so that the first one seen below belongs to the
    // next press.
    events.clear();
    press(app, hide, "listen");
    EXPECT_TRUE(events.wait_for(visibility("listen", true)));
    // Copied only after the listen event has arrived, so an earlier panel event must already be in
    // the list.
    auto seen = events.events();
    ASSERT_FALSE(seen.empty());
    // Checks the order, not just the outcome: the final visibility would look the same if listen
    // had opened first.
    EXPECT_EQ(seen.front(), visibility("panel", false));
    EXPECT_TRUE(eventually([&] { return visible(app, "listen") && !visible(app, "panel"); }));
  });
}

TEST(DesktopSequences, AnUnknownShortcutTypeIsRefusedFirst) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    auto map = std::make_shared<shortcuts::ShortcutMap>();
    (void)map->with([](shortcuts::ShortcutTable& t) { t["listen"] = "CommandOrControl+Shift+L"; });
    HideState hide;
    // "Listen" differs from the known "listen" only in case, so this also shows that types are
    // matched exactly.
    auto refused = on_main(app, [&] {
      return desktop_handlers::register_app_shortcut(app, *map, hide, "Listen", "CommandOrControl+Shift+K");
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Unknown shortcut type: Listen");
    // The table still has its one entry, so the refusal came before the handler added or removed
    // anything.
    EXPECT_EQ(map->with([](shortcuts::ShortcutTable& t) { return t; }).value().size(), 1u) << "nothing unregistered";
  });
}

// ---- The task-bar appearance ------------------------------------------------

Result<Json> update(shell::App& app, std::optional<bool> visible, std::optional<std::string> path,
                    std::optional<bool> reset) {
  // Everything the coroutine uses is a parameter held in its frame; the
  // promise is shared, as the waiter may return before set_value does.
  using Answer = std::shared_ptr<std::promise<Result<Json>>>;
  auto run = [](shell::App& app, Answer answer, std::optional<bool> visible, std::optional<std::string> path,
                std::optional<bool> reset) -> boost::asio::awaitable<void> {
    // The blocking executor is passed along, so the function can move slow work there while the
    // coroutine itself is started on the io context.
    auto result = co_await dock_preferences::update_dock_preferences(app, visible, std::move(path), reset,
                                                                     app.runtime().blocking().get_executor());
    answer->set_value(std::move(result));
  };
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  // The future is taken before the coroutine starts, while this function alone touches the
  // promise.
  auto done = answer->get_future();
  boost::asio::co_spawn(app.runtime().io(), run(app, answer, visible, std::move(path), reset), boost::asio::detached);
  // Blocks until the coroutine answers, so it must not be called from a thread the coroutine needs
  // in order to finish; then neither could go on.
  return done.get();
}

// Compared as JSON values: the file does not keep the record's key order.
nlohmann::json stored_record(shell::App& app) {
  auto text = read_text(app.data_dir() / "kiru-settings.json");
  // With exceptions off, bad text yields a discarded value that is not an object. A missing file
  // reads as empty text and ends the same way, so both give null.
  auto file = nlohmann::json::parse(text, nullptr, false);
  if (!file.is_object() || !file.contains("macDockAppearance")) return nullptr;
  return file["macDockAppearance"];
}

// GoogleTest builds a new fixture for each test, so settings and image files never carry over from
// one test to the next.
class DockAppearance : public ::testing::Test {
 protected:
  // Set before a session starts, so the app finds its data folder below the temporary one and not
  // in the user's own.
  void SetUp() override { setenv("XDG_DATA_HOME", data_.path().c_str(), 1); }
  TempDir data_;
  TempDir files_;
};

// A chain of updates in which each step checks what the one before left behind. An argument of
// nullopt means "leave this as it is".
TEST_F(DockAppearance, ChangesAreAppliedStoredAndKeepWhatTheyDoNotName) {
  NEEDS_DISPLAY();
  // 32 by 32 pixels with four channels make 4096 bytes, the size the encoder is told to expect.
  std::vector<std::uint8_t> rgba(32 * 32 * 4, 200);
  write_bytes(files_ / "icon.png", *image::encode_png_rgba(rgba, 32, 32));
  // The name claims PNG and the content does not, so the extension alone must not get the file
  // accepted.
  write_text(files_ / "bad.png", "GIF89a not a png");
  run_shell_session([&](shell::App& app, EventLog&) {
    auto initial = on_main(app, [&] { return dock_preferences::get_dock_preferences(app); });
    ASSERT_TRUE(initial.ok());
    EXPECT_EQ(*initial, (Json{{"visible", true}, {"iconPng", nullptr}}));

    auto with_icon = update(app, std::nullopt, (files_ / "icon.png").string(), std::nullopt);
    ASSERT_TRUE(with_icon.ok()) << with_icon.error();
    ASSERT_TRUE((*with_icon)["iconPng"].is_string());
    // Kept from the answer because the test does not predict the encoded string; later steps only
    // need it to stay the same.
    const auto icon = (*with_icon)["iconPng"];

    auto hidden = update(app, false, std::nullopt, std::nullopt);
    ASSERT_TRUE(hidden.ok()) << hidden.error();
    // Only visibility was named, so the icon from the previous update must survive.
    EXPECT_EQ(*hidden, (Json{{"visible", false}, {"iconPng", icon}}));
    EXPECT_EQ(stored_record(app), nlohmann::json(*hidden));
    // The platform setting is read as well, so a record that was stored but not applied would fail
    // here.
    EXPECT_EQ(on_main(app, [] { return platform::activation_policy(); }), platform::ActivationPolicy::Accessory);

    // Reset is requested along with the unusable file. The call must still fail as a whole,
    // without doing the reset half.
    auto bad = update(app, std::nullopt, (files_ / "bad.png").string(), true);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Choose a PNG or JPEG image");
    EXPECT_EQ(stored_record(app), nlohmann::json(*hidden)) << "a refused file changes nothing";

    auto reset = update(app, true, (files_ / "icon.png").string(), true);
    ASSERT_TRUE(reset.ok()) << reset.error();
    EXPECT_EQ(*reset, (Json{{"visible", true}, {"iconPng", nullptr}})) << "reset wins over the new icon";
    EXPECT_EQ(on_main(app, [] { return platform::activation_policy(); }), platform::ActivationPolicy::Regular);

    // With the file gone, a record found afterwards can only come from the next call, and its
    // values from what the app still holds.
    std::filesystem::remove(app.data_dir() / "kiru-settings.json");
    auto again = update(app, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *reset);
    EXPECT_EQ(stored_record(app), nlohmann::json(*reset)) << "no arguments store the record again";
  });
}

// Starts from a record that was saved successfully, because the rollback needs a known earlier
// state to return to.
TEST_F(DockAppearance, AFailedSavePutsThePreviousRecordBackAndReappliesIt) {
  NEEDS_DISPLAY();
  run_shell_session([&](shell::App& app, EventLog&) {
    ASSERT_TRUE(update(app, true, std::nullopt, std::nullopt).ok());
    const auto file = app.data_dir() / "kiru-settings.json";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // no write can replace a folder, not even root's

    // Asks for the opposite visibility, so a missing rollback would show both in the preferences
    // and in the activation policy.
    auto failed = update(app, false, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed.ok());
    // Asks the app and not the file, since the settings path is a folder at this point.
    auto now = on_main(app, [&] { return dock_preferences::get_dock_preferences(app); });
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(*now, (Json{{"visible", true}, {"iconPng", nullptr}}));
    EXPECT_EQ(on_main(app, [] { return platform::activation_policy(); }), platform::ActivationPolicy::Regular);
    std::filesystem::remove(file);
  });
}

}  // namespace
}  // namespace kiru::windows
