// The window commands on a real shell under the test's X display (no window
// manager): building, docking, overlays, the dock drag, closes and the
// onboarding close flags. Events are heard through native listeners.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "support/shell_session.h"
#include "windows/docking.h"
#include "windows/onboarding_windows.h"
#include "windows/window_commands.h"

namespace kiru::windows {
namespace {

using namespace kiru::testing;
namespace h = window_handlers;

#define NEEDS_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display"

std::shared_ptr<DockState> dock_of(shell::App& app) { return app.state().get<DockState>(); }
std::shared_ptr<OverlayMemory> memory_of(shell::App& app) { return app.state().get<OverlayMemory>(); }

bool visible(shell::App& app, std::string_view label) {
  auto w = app.get_window(label);
  return w && w->is_visible();
}
shell::PhysicalPosition position(shell::App& app, std::string_view label) {
  auto w = app.get_window(label);
  if (!w) return {-99999, -99999};
  auto p = w->outer_position();
  return p ? *p : shell::PhysicalPosition{-99999, -99999};
}
bool docked(shell::App& app, std::string_view label) {
  auto state = on_main(app, [&] { return h::dock_get_state(*dock_of(app)); });
  return state && (*state)[std::string(label)].template get<bool>();
}

// The bar at logical (600, 40), 400 x 60 on a 1920-wide screen: the row's
// anchor is (800, 110), and a lone 1080-wide listen window sits at x 260.
constexpr shell::PhysicalPosition kListenDocked{260, 110};
constexpr shell::PhysicalPosition kInputDocked{420, 110};

TEST(WindowSequences, OpenListenTwiceBuildsOnceDocksAndAnnouncesEachTime) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    auto first = app.get_window("listen");
    ASSERT_TRUE(first);
    EXPECT_TRUE(visible(app, "listen"));
    EXPECT_TRUE(docked(app, "listen"));
    EXPECT_TRUE(app.plugin<shell::FloatingPanelPlugin>()->panels().get("listen").ok());
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == kListenDocked; }));

    ASSERT_TRUE(on_main(app, [&] { return h::close_listen_window(app, *dock_of(app)); }).ok());
    EXPECT_TRUE(events.wait_for(visibility("listen", false)));
    EXPECT_TRUE(eventually([&] { return !visible(app, "listen"); }));
    EXPECT_TRUE(docked(app, "listen")) << "hiding keeps the slot";

    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true), 2));
    EXPECT_TRUE(*app.get_window("listen") == *first) << "the same window is shown again";
    EXPECT_TRUE(eventually([&] { return visible(app, "listen"); }));
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == kListenDocked; }));
    EXPECT_EQ(app.windows().size(), 2u);
  });
}

// At scale 2 the 1920-pixel screen is 960 points wide: a lone listen window
// (1080 points, no gaps) is shrunk to floor(1080 x 960 / 1080) = 960 points.
// Centred under the bar's centre at 800 points it would reach 1280; it moves
// in to start at the screen's left edge.
TEST(WindowSequences, AtScaleTwoTheRowIsLaidOutInPointsAndShrunkToTheWorkArea) {
  NEEDS_DISPLAY();
  setenv("GDK_SCALE", "2", 1);
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_EQ(*app.get_window("main")->scale_factor(), 2.0);
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    // Physical pixels: 0 and (40 + 60 + 10) x 2; 960 x 2 wide.
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == shell::PhysicalPosition{0, 220}; }));
    EXPECT_TRUE(eventually([&] {
      auto size = app.get_window("listen")->outer_size();
      return size && size->width == 1920;
    }));
  });
}

TEST(WindowSequences, ContextOpensTheAskWindowAndCloseStopsTheScreenWatch) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_context_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("input", true)));
    EXPECT_FALSE(app.get_window("context"));
    EXPECT_TRUE(docked(app, "input"));
    EXPECT_TRUE(eventually([&] { return position(app, "input") == kInputDocked; }));

    auto watch = app.state().get<capture::ScreenWatchState>();
    (void)watch->watch.with([](capture::ScreenWatch& w) {
      w.active = true;
      w.epoch = 7;
      w.frames.push_back(capture::CaptureFrame{"f", 1, nullptr, {}});
      w.manual_frame = capture::CaptureFrame{"m", 1, nullptr, {}};
    });
    ASSERT_TRUE(on_main(app, [&] { return h::close_context_window(app, *dock_of(app)); }).ok());
    EXPECT_TRUE(events.wait_for(visibility("input", false)));
    auto after = watch->watch.with([](capture::ScreenWatch& w) { return w; });
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->active);
    EXPECT_EQ(after->epoch, 8u);
    EXPECT_TRUE(after->frames.empty());
    EXPECT_FALSE(after->manual_frame);
    EXPECT_TRUE(eventually([&] { return !visible(app, "input"); }));
  });
}

TEST(WindowSequences, APoisonedScreenWatchStillLetsTheAskWindowHide) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_input_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("input", true)));
    auto watch = app.state().get<capture::ScreenWatchState>();
    try {
      (void)watch->watch.with([](capture::ScreenWatch&) -> int { throw std::runtime_error("capture task failed"); });
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(watch->watch.poisoned());
    EXPECT_TRUE(on_main(app, [&] { return h::close_input_window(app, *dock_of(app)); }).ok());
    EXPECT_TRUE(events.wait_for(visibility("input", false)));
    EXPECT_TRUE(eventually([&] { return !visible(app, "input"); }));
  });
}

TEST(WindowSequences, CloseListenNeverOpenedStillAnnouncesAndAnswersNull) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    EXPECT_TRUE(on_main(app, [&] { return h::close_listen_window(app, *dock_of(app)); }).ok());
    EXPECT_TRUE(events.wait_for(visibility("listen", false)));
    EXPECT_FALSE(app.get_window("listen"));
  });
}

TEST(WindowSequences, HelpToggledTwiceReplacesTheDockedWindowAndGivesItBack) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    ASSERT_TRUE(eventually([&] { return visible(app, "listen"); }));

    ASSERT_TRUE(h::open_help_window(app, dock_of(app), memory_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("help", true)));
    EXPECT_EQ(events.count(visibility("listen", false)), 1u);
    EXPECT_TRUE(eventually([&] { return visible(app, "help") && !visible(app, "listen"); }));
    // 460 wide, centred under the bar: x = 600 + (400 - 460) / 2.
    EXPECT_TRUE(eventually([&] { return position(app, "help") == shell::PhysicalPosition{570, 110}; }));
    auto memory = memory_of(app)->with([](OverlayFlags& f) { return f; });
    EXPECT_EQ(*memory, (OverlayFlags{true, false, false, true}));

    ASSERT_TRUE(h::open_help_window(app, dock_of(app), memory_of(app)).ok());
    EXPECT_TRUE(events.wait_for(visibility("help", false)));
    EXPECT_TRUE(events.wait_for(visibility("listen", true), 2));
    EXPECT_TRUE(eventually([&] { return !visible(app, "help") && visible(app, "listen"); }));
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == kListenDocked; }));
    EXPECT_EQ(*memory_of(app)->with([](OverlayFlags& f) { return f; }), OverlayFlags{});
  });
}

TEST(WindowSequences, SettingsThenNotesThenCloseRestoresWhatWasVisibleBeforeSettings) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    ASSERT_TRUE(eventually([&] { return visible(app, "listen"); }));

    ASSERT_TRUE(h::open_panel_window(app, dock_of(app), memory_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("panel", true)));
    EXPECT_EQ(events.count(visibility("listen", false)), 1u);

    ASSERT_TRUE(h::open_notes_window(app, dock_of(app), memory_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("notes", true)));
    EXPECT_EQ(events.count(visibility("panel", false)), 1u);
    // The record of the first overlay is kept, so listen, already hidden, is
    // announced hidden again.
    EXPECT_EQ(events.count(visibility("listen", false)), 2u);
    EXPECT_EQ(*memory_of(app)->with([](OverlayFlags& f) { return f; }), (OverlayFlags{true, false, false, true}));

    ASSERT_TRUE(on_main(app, [&] { return h::close_notes_window(app, *memory_of(app), *dock_of(app)); }).ok());
    EXPECT_TRUE(events.wait_for(visibility("notes", false)));
    EXPECT_TRUE(events.wait_for(visibility("listen", true), 2));
    EXPECT_EQ(*memory_of(app)->with([](OverlayFlags& f) { return f; }), OverlayFlags{});
    EXPECT_TRUE(eventually([&] { return visible(app, "listen") && !visible(app, "notes") && !visible(app, "panel"); }));
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == kListenDocked; }));

    // Opening listen hides the overlays first.
    ASSERT_TRUE(h::open_panel_window(app, dock_of(app), memory_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("panel", true), 2));
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    EXPECT_TRUE(events.wait_for(visibility("panel", false), 2));
    EXPECT_TRUE(eventually([&] { return visible(app, "listen") && !visible(app, "panel"); }));
  });
}

TEST(WindowSequences, OverlayWithoutTheBarFailsAndStaysHidden) {
  NEEDS_DISPLAY();
  BarPlacement no_bar;
  no_bar.with_main = false;
  run_shell_session(
      [](shell::App& app, EventLog&) {
        auto opened = h::open_panel_window(app, dock_of(app), memory_of(app));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), "main window not found");
        ASSERT_TRUE(app.get_window("panel"));
        EXPECT_FALSE(visible(app, "panel"));
      },
      no_bar);
}

std::vector<SeenEvent> zone_events(const EventLog& events) {
  std::vector<SeenEvent> out;
  for (const auto& e : events.events())
    if (e.name == "dock-zone-changed") out.push_back(e);
  return out;
}
SeenEvent zone(bool in_zone, bool is_docked, bool ended) {
  return {"dock-zone-changed",
          Json{{"windowType", "listen"}, {"inZone", in_zone}, {"isDocked", is_docked}, {"dragEnded", ended}}};
}

TEST(WindowSequences, DragOutAndBackInOneDragUndocksAndDocksAgain) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    ASSERT_TRUE(eventually([&] { return position(app, "listen") == kListenDocked; }));
    auto dock = dock_of(app);

    // A move before any start, and the start of a window that never exists.
    EXPECT_TRUE(on_main(app, [&] { return h::dock_drag_move(app, *dock, DockWindow::Listen, 10, 10); }).ok());
    EXPECT_TRUE(zone_events(events).empty());
    auto context = on_main(app, [&] { return h::dock_drag_start(app, *dock, DockWindow::Context, 0, 0); });
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.error(), "window 'context' not found");

    // Grab 20 px inside the window's top-left corner.
    ASSERT_TRUE(on_main(app, [&] { return h::dock_drag_start(app, *dock, DockWindow::Listen, 280, 130); }).ok());
    ASSERT_TRUE(on_main(app, [&] { return h::dock_drag_move(app, *dock, DockWindow::Listen, 280, 800.5); }).ok());
    EXPECT_FALSE(docked(app, "listen"));
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == shell::PhysicalPosition{260, 781}; }));
    ASSERT_TRUE(on_main(app, [&] { return h::dock_drag_move(app, *dock, DockWindow::Listen, 300, 150); }).ok());
    EXPECT_TRUE(docked(app, "listen"));
    ASSERT_TRUE(on_main(app, [&] { return h::dock_drag_end(app, *dock, DockWindow::Listen); }).ok());
    EXPECT_EQ(zone_events(events), (std::vector<SeenEvent>{zone(false, false, false), zone(true, true, false),
                                                           zone(false, true, true)}));
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == kListenDocked; })) << "snapped back into the row";

    // The drag has ended: a further move does nothing.
    ASSERT_TRUE(on_main(app, [&] { return h::dock_drag_move(app, *dock, DockWindow::Listen, 900, 900); }).ok());
    EXPECT_EQ(zone_events(events).size(), 3u);
  });
}

TEST(WindowSequences, ADockedWindowFollowsTheBar) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    ASSERT_TRUE(eventually([&] { return position(app, "listen") == kListenDocked; }));
    ASSERT_TRUE(app.get_window("main")->set_position(650, 60).ok());
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == shell::PhysicalPosition{310, 130}; }));
    // At the screen's left edge the row would start at 200 - 540: it stops at the edge,
    // and takes up the row's own place again once the bar is back.
    ASSERT_TRUE(app.get_window("main")->set_position(0, 60).ok());
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == shell::PhysicalPosition{0, 130}; }));
    ASSERT_TRUE(app.get_window("main")->set_position(650, 60).ok());
    EXPECT_TRUE(eventually([&] { return position(app, "listen") == shell::PhysicalPosition{310, 130}; }));
  });
}

// Docking gives the child its own workspace behaviour; a focus change of the
// panel puts the panel's own back, and undocking sets none.
TEST(WindowSequences, FocusChangeRestoresThePanelBehaviourDockingReplaced) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("listen", true)));
    auto panel = app.plugin<shell::FloatingPanelPlugin>()->panels().get("listen");
    ASSERT_TRUE(panel.ok());
    // The window's own first focus events may come before or after its
    // docking, so the docked state is set and read here on the main thread,
    // where no focus event can come between.
    const auto docked = on_main(app, [&] {
      dock_child_window(app, *app.get_window("main"), *app.get_window("listen"));
      return (*panel)->collection_behavior();
    });
    EXPECT_EQ(docked, kDockedSpaceBehavior);
    // Focus to the bar and back: whichever window held it, the listen
    // window's focus changes at least once.
    ASSERT_TRUE(app.get_window("main")->set_focus().ok());
    ASSERT_TRUE(app.get_window("listen")->set_focus().ok());
    EXPECT_TRUE(eventually([&] { return (*panel)->collection_behavior() == platform::kPanelCollectionBehavior; }));

    const auto undocked = on_main(app, [&] {
      undock_window(app, *app.get_window("main"), *app.get_window("listen"));
      return (*panel)->collection_behavior();
    });
    EXPECT_EQ(undocked, 0u);
  });
}

TEST(WindowSequences, PopoverSitsBesideTheBarButtonAndHidesSilently) {
  NEEDS_DISPLAY();
  BarPlacement bar;
  bar.x = 100;
  bar.y = 30;
  run_shell_session(
      [](shell::App& app, EventLog& events) {
        ASSERT_TRUE(h::open_hub_brightness_window(app, 20, 300).ok());
        EXPECT_TRUE(eventually([&] { return visible(app, "hubbrightness"); }));
        // 10 right of the button would be x 410, over the 400-wide bar's window: 10 past it instead.
        EXPECT_TRUE(eventually([&] { return position(app, "hubbrightness") == shell::PhysicalPosition{510, 30}; }));
        on_main(app, [&] {
          h::close_hub_brightness_window(app);
          return 0;
        });
        EXPECT_TRUE(eventually([&] { return !visible(app, "hubbrightness"); }));
        EXPECT_TRUE(events.events().empty()) << "the popover is never announced";
      },
      bar);
}

TEST(WindowSequences, DetachedNotesAreTheirOwnWindowsAndReopenUnchanged) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    const std::string id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    ASSERT_TRUE(h::open_detached_note_window(app, id, std::nullopt, std::nullopt, std::nullopt).ok());
    auto note = app.get_window("detached-note-" + id);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->options().url, "/#/detached-note?noteId=" + id);
    EXPECT_EQ(note->title(), "Note");
    EXPECT_TRUE(eventually([&] { return note->outer_size().ok() && *note->outer_size() == shell::PhysicalSize{600, 700}; }));
    ASSERT_TRUE(h::open_detached_note_window(app, id, "Other", 300.0, 300.0).ok());
    EXPECT_TRUE(*app.get_window("detached-note-" + id) == *note);
    EXPECT_EQ(note->title(), "Note");

    ASSERT_TRUE(h::open_detached_note_window(app, "x'/../y", std::nullopt, 400.0, 500.0).ok());
    auto odd = app.get_window("detached-note-x'/../y");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->options().url, "/#/detached-note?noteId=x%27%2F..%2Fy");
    EXPECT_EQ(*odd->options().init_script, "window.location.hash = '#/detached-note?noteId=x%27%2F..%2Fy';");

    EXPECT_FALSE(h::open_detached_note_window(app, "z", std::nullopt, -5.0, std::nullopt).ok());
    on_main(app, [&] {
      h::close_detached_note_window(app, id);
      h::close_detached_note_window(app, "no-such-note");
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return !app.get_window("detached-note-" + id); }));
    EXPECT_TRUE(app.get_window("detached-note-x'/../y"));
  });
}

TEST(WindowSequences, UpdateWindowIsBuiltHiddenOnceAndShownOnlyOnRequest) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    on_main(app, [&] {
      h::show_update_window(app);  // none yet: nothing
      return 0;
    });
    ASSERT_TRUE(h::open_update_window(app).ok());
    ASSERT_TRUE(h::open_update_window(app).ok());
    auto update = app.get_window("update");
    ASSERT_TRUE(update);
    EXPECT_EQ(app.windows().size(), 2u);
    EXPECT_FALSE(visible(app, "update"));
    on_main(app, [&] {
      h::show_update_window(app);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return visible(app, "update"); }));
  });
}

// Built ahead of the update step, the update window is there for nobody: no
// lookup, list, show or close finds it, so a reopen or a second launch acts
// as if there were none. The step's open takes that very window (no new
// toplevel is built), still hidden; a second prepare or open changes nothing.
TEST(WindowSequences, UpdateWindowBuiltAheadIsUnseenUntilOpenedThenTakenAsItIs) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    auto toplevels = [&] {
      return on_main(app, [] {
        GList* all = gtk_window_list_toplevels();
        const guint n = g_list_length(all);
        g_list_free(all);
        return n;
      });
    };
    const guint before = toplevels();
    ASSERT_TRUE(prepare_update_window(app).ok());
    ASSERT_TRUE(prepare_update_window(app).ok());
    EXPECT_EQ(toplevels(), before + 1) << "built once";
    EXPECT_FALSE(app.get_window("update"));
    EXPECT_EQ(app.windows().size(), 1u);
    on_main(app, [&] {
      h::show_update_window(app);
      h::close_update_window(app);
      return 0;
    });
    EXPECT_FALSE(app.get_window("update"));

    ASSERT_TRUE(h::open_update_window(app).ok());
    auto update = app.get_window("update");
    ASSERT_TRUE(update);
    EXPECT_EQ(toplevels(), before + 1) << "the prepared window, not a new one";
    EXPECT_EQ(app.windows().size(), 2u);
    EXPECT_FALSE(visible(app, "update"));
    ASSERT_TRUE(h::open_update_window(app).ok());
    ASSERT_TRUE(prepare_update_window(app).ok());
    EXPECT_TRUE(*app.get_window("update") == *update);
    EXPECT_EQ(toplevels(), before + 1);
  });
}

// The step windows after the tutorial build the update window ahead, so the
// update step finds its page loaded; once the flow is past that step its close
// lets the window and its web view go (the web process behind it with them),
// and nothing of it stays in a lookup or among the toplevels.
TEST(WindowSequences, PermissionsStepBuildsTheUpdateWindowAheadAndItsCloseReleasesIt) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    // By their X role (the label): the toolkit may hold toplevels of its own, such as a tooltip's.
    auto toplevels = [&](std::string_view role) {
      return on_main(app, [role] {
        GList* all = gtk_window_list_toplevels();
        int n = 0;
        for (GList* l = all; l; l = l->next)
          if (const char* r = gtk_window_get_role(GTK_WINDOW(l->data)); r && role == r) ++n;
        g_list_free(all);
        return n;
      });
    };
    ASSERT_TRUE(h::open_permissions_window(app).ok());
    EXPECT_TRUE(eventually([&] { return toplevels("update") == 1; })) << "built beside the permissions window";
    EXPECT_FALSE(app.get_window("update")) << "unseen until its step opens it";
    ASSERT_TRUE(eventually([&] { return visible(app, "permissions"); }));
    on_main(app, [&] {
      h::close_permissions_window(app);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return toplevels("permissions") == 0; }));

    ASSERT_TRUE(h::open_update_window(app).ok());
    ASSERT_TRUE(app.get_window("update"));
    EXPECT_EQ(toplevels("update"), 1) << "the window built ahead, not a new one";
    // Watched from outside, so the test sees the view itself finalised.
    GObject* watched = nullptr;
    on_main(app, [&] {
      auto* window = static_cast<GtkWindow*>(app.get_window("update")->native_handle());
      watched = G_OBJECT(gtk_bin_get_child(GTK_BIN(window)));
      if (watched) g_object_add_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
      return 0;
    });
    ASSERT_NE(watched, nullptr);
    on_main(app, [&] {
      h::close_update_window(app);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return toplevels("update") == 0; }));
    EXPECT_TRUE(eventually([&] { return on_main(app, [&] { return watched == nullptr; }); })) << "its web view is finalised";
    on_main(app, [&] {  // a view still alive must not write into this frame later
      if (watched) g_object_remove_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
      return 0;
    });
    EXPECT_FALSE(app.get_window("update"));
    EXPECT_EQ(app.windows().size(), 1u);
  });
}

// The bar's last move of the start, on the 1920 x 1080 test display: a new
// size, then centred at once, as the page asks for them one after the other
// while the window is shown. The centre is that of the new size, not of the
// one the X server still holds.
TEST(WindowSequences, ResizedThenCentredAtOnceCentresTheNewSize) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    auto main = app.get_window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->set_size(1200, 800).ok());
    ASSERT_TRUE(eventually([&] { return main->geometry().width == 1200 && main->geometry().height == 800; }));
    ASSERT_TRUE(main->set_size(420, 58).ok());
    ASSERT_TRUE(main->center().ok());
    EXPECT_TRUE(eventually([&] {
      const auto g = main->geometry();
      return g.width == 420 && g.height == 58 && g.x == (1920 - 420) / 2 && g.y == (1080 - 58) / 2;
    })) << "at " << main->geometry().x << "," << main->geometry().y;
  });
}

// Closing the sign-in window by command lets the app run on; the next one
// closed by hand ends it with status 0. A close command for a window that is
// not there leaves no flag behind.
// The onboarding windows wear a title bar of ours in the window's grey, above
// a page of the size they ask for; a plain window keeps the desktop's frame.
TEST(WindowSequences, SignInWindowHasItsOwnGreyTitleBarAboveAFullSizePage) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    ASSERT_TRUE(h::open_auth_window(app).ok());
    ASSERT_TRUE(eventually([&] { return visible(app, "auth"); }));
    auto page_size = [&] {
      return on_main(app, [&] {
        auto* window = static_cast<GtkWindow*>(app.get_window("auth")->native_handle());
        GtkWidget* page = gtk_bin_get_child(GTK_BIN(window));
        return std::pair{gtk_widget_get_allocated_width(page), gtk_widget_get_allocated_height(page)};
      });
    };
    EXPECT_TRUE(eventually([&] { return page_size() == std::pair{440, 480}; }));
    const auto bar = on_main(app, [&] {
      auto* window = static_cast<GtkWindow*>(app.get_window("auth")->native_handle());
      GtkWidget* title_bar = gtk_window_get_titlebar(window);
      GdkRGBA fill{};
      if (title_bar) {
        GtkStyleContext* style = gtk_widget_get_style_context(title_bar);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_get_background_color(style, gtk_style_context_get_state(style), &fill);
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
      return std::tuple{title_bar != nullptr && GTK_IS_HEADER_BAR(title_bar),
                        title_bar ? std::string(gtk_header_bar_get_title(GTK_HEADER_BAR(title_bar))) : std::string(),
                        static_cast<int>(std::lround(fill.red * 255)), static_cast<int>(std::lround(fill.alpha * 255))};
    });
    EXPECT_EQ(bar, std::tuple(true, std::string("Sign in"), 245, 255));

    auto plain = app.create_window([] {
      config::WindowOptions options;
      options.label = "plain";
      options.url = "about:blank";
      return options;
    }());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(on_main(app, [&] { return gtk_window_get_titlebar(static_cast<GtkWindow*>(plain->native_handle())) == nullptr; }));
    on_main(app, [&] {
      h::close_auth_window(app);
      return 0;
    });
  });
}

// The web processes this process started, by pid.
std::set<pid_t> web_processes() {
  std::set<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(WebKitWebProces)") == std::string::npos) continue;
    // "pid (comm) state ppid ..."
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) pids.insert(std::stoi(name));
  }
  return pids;
}

WebKitWebView* view_of(shell::App& app, std::string_view label) {
  auto window = app.get_window(label);
  if (!window) return nullptr;
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(static_cast<GtkWindow*>(window->native_handle()))));
}

// The page's script answers "2" for 1 + 1: its document is loaded and its web process runs it.
bool page_answers(shell::App& app, std::string_view label) {
  auto answer = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 answered 2, -1 anything else
  on_main(app, [&] {
    WebKitWebView* view = view_of(app, label);
    if (!view || webkit_web_view_is_loading(view)) {
      answer->store(-1);
      return 0;
    }
    webkit_web_view_evaluate_javascript(
        view, "1 + 1", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* answered = static_cast<std::shared_ptr<std::atomic<int>>*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          (*answered)->store(value && jsc_value_is_number(value) && jsc_value_to_int32(value) == 2 ? 1 : -1);
          if (value) g_object_unref(value);
          delete answered;
        },
        new std::shared_ptr<std::atomic<int>>(answer));
    return 0;
  });
  eventually([&] { return answer->load() != 0; });
  return answer->load() == 1;
}

// The overlays opened from the bar, and a note detached from the notes
// window, start their pages in the bar's web process; the listen window, which streams text, has one of its own. When
// that shared process dies, every page in it is loaded again.
TEST(WindowSequences, OverlaysShareTheBarsWebProcessAndComeBackWhenItDies) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog& events) {
    ASSERT_TRUE(eventually([&] { return page_answers(app, "main"); }));
    const auto alone = web_processes();
    ASSERT_EQ(alone.size(), 1u);

    ASSERT_TRUE(h::open_notes_window(app, dock_of(app), memory_of(app)).ok());
    ASSERT_TRUE(h::open_help_window(app, dock_of(app), memory_of(app)).ok());
    ASSERT_TRUE(events.wait_for(visibility("help", true)));
    ASSERT_TRUE(show_detached_note_window(app, {"n-1", "A note", std::nullopt, std::nullopt}).ok());
    const std::string detached = detached_note_label("n-1");
    ASSERT_TRUE(eventually([&] {
      return page_answers(app, "notes") && page_answers(app, "help") && page_answers(app, detached);
    }));
    EXPECT_EQ(web_processes(), alone) << "the overlays' and the detached note's pages joined the bar's process";

    ASSERT_TRUE(h::open_listen_window(app, dock_of(app)).ok());
    ASSERT_TRUE(eventually([&] { return page_answers(app, "listen"); }));
    const auto with_listen = web_processes();
    EXPECT_EQ(with_listen.size(), 2u) << "the listen window's page runs in a process of its own";

    // Loaded again, the pages may each get a process of their own: WebKit
    // relates a view to its sibling only when it is made.
    ::kill(*alone.begin(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return !web_processes().contains(*alone.begin()); }));
    for (const std::string& label : {std::string("main"), std::string("notes"), std::string("help"), detached, std::string("listen")}) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(eventually([&] { return page_answers(app, label); }));
    }
  });
}

TEST(WindowSequences, CloseCommandsKeepTheAppRunning) {
  NEEDS_DISPLAY();
  run_shell_session([](shell::App& app, EventLog&) {
    on_main(app, [&] {
      h::close_auth_window(app);  // never shown
      return 0;
    });
    EXPECT_FALSE(app.state().get<AuthCloseFlag>()) << "no window, no flag";

    ASSERT_TRUE(h::open_auth_window(app).ok());
    ASSERT_TRUE(eventually([&] { return visible(app, "auth"); }));
    EXPECT_EQ(app.get_window("auth")->title(), "Sign in");
    on_main(app, [&] {
      h::close_auth_window(app);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return !app.get_window("auth"); }));
    EXPECT_FALSE(app.state().get<AuthCloseFlag>()->set);

    // A close asked for before the presenter ran.
    ASSERT_TRUE(h::open_permissions_window(app).ok());
    on_main(app, [&] {
      h::close_permissions_window(app);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return !app.get_window("permissions"); }));

    // The update window is built hidden; closed before it was ever shown, it goes all the same.
    ASSERT_TRUE(h::open_update_window(app).ok());
    ASSERT_TRUE(app.get_window("update"));
    on_main(app, [&] {
      h::close_update_window(app);
      return 0;
    });
    EXPECT_TRUE(eventually([&] { return !app.get_window("update"); }));
    EXPECT_FALSE(app.state().get<UpdateCloseFlag>()->set);
  });
}

void close_by_hand_after(bool stray_close_first) {
  run_shell_session([stray_close_first](shell::App& app, EventLog&) {
    shell::add_exit_hook([] { std::fputs("exit hook ran\n", stderr); });
    if (stray_close_first) on_main(app, [&] {
        h::close_auth_window(app);
        return 0;
      });
    if (!h::open_auth_window(app).ok()) return;
    if (!eventually([&] { return visible(app, "auth"); })) return;
    if (stray_close_first) {
      // Closed by command once, then a second window closed by hand.
      on_main(app, [&] {
        h::close_auth_window(app);
        return 0;
      });
      if (!eventually([&] { return !app.get_window("auth"); })) return;
      if (!h::open_auth_window(app).ok()) return;
      if (!eventually([&] { return visible(app, "auth"); })) return;
    }
    // As the window manager's close button does.
    (void)app.get_window("auth")->close();
    std::this_thread::sleep_for(20s);
  });
  std::_Exit(5);  // the app ran on
}

TEST(WindowSequencesDeathTest, SignInClosedByHandEndsTheAppThroughItsExitHooks) {
  NEEDS_DISPLAY();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(close_by_hand_after(false), ::testing::ExitedWithCode(0), "exit hook ran");
  EXPECT_EXIT(close_by_hand_after(true), ::testing::ExitedWithCode(0), "exit hook ran");
}

}  // namespace
}  // namespace kiru::windows
