#include <chrono>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "ai/vision/screen_watch_state.h"
#include "account/auth/auth_code_guard.h"
#include "account/auth/auth_token_cache.h"
#include "app/register_states.h"
#include "windows/dock_state.h"
#include "windows/hide_state.h"
#include "windows/hud_drag_state.h"
#include "windows/overlay_memory.h"
#include "listening/audio_check/audio_check_state.h"
#include "listening/memory/listen_context_store.h"
#include "listening/realtime_state.h"
#include "windows/shortcuts/shortcut_map.h"
#include "account/usage/usage_cache.h"

namespace kiru {
namespace {

// Stand-ins for the four database handles the setup hook registers between
// the two groups.
struct NotesDb {};
// Empty types are enough, since the registry tells states apart by their type and the tests look
// only at where these stand in the order.
struct ResumeDb {};
struct ConversationsDb {};
struct UsageOutbox {};

// The order of these calls is what the first test checks: moving a line here or between the groups
// changes registration_order().
void register_all(StateRegistry& registry) {
  register_first_states(registry);
  registry.manage_new<NotesDb>();
  registry.manage_new<ResumeDb>();
  registry.manage_new<ConversationsDb>();
  registry.manage_new<UsageOutbox>();
  register_remaining_states(registry);
}

TEST(RegisterStates, SixteenInSetupOrder) {
  StateRegistry registry;
  register_all(registry);
  const std::vector<std::string> expected = {
      typeid(realtime::AudioCheckState).name(), typeid(realtime::RealtimeState).name(),
      typeid(realtime::ListenContextStore).name(), typeid(capture::ScreenWatchState).name(),
      typeid(auth::AuthTokenCache).name(),      typeid(auth::AuthCodeGuard).name(),
      typeid(usage::UsageCache).name(),         typeid(NotesDb).name(),
      typeid(ResumeDb).name(),                  typeid(ConversationsDb).name(),
      typeid(UsageOutbox).name(),               typeid(windows::DockState).name(),
      typeid(windows::HudDragState).name(),     typeid(windows::OverlayMemory).name(),
      typeid(shortcuts::ShortcutMap).name(),    typeid(windows::HideState).name(),
  };
  EXPECT_EQ(registry.registration_order(), expected);
}

TEST(RegisterStates, ASecondRoundKeepsTheFirstValues) {
  StateRegistry registry;
  register_all(registry);
  auto realtime = registry.get<realtime::RealtimeState>();
  auto shortcut_map = registry.get<shortcuts::ShortcutMap>();
  ASSERT_TRUE(realtime && shortcut_map);

  register_first_states(registry);
  register_remaining_states(registry);
  EXPECT_EQ(registry.get<realtime::RealtimeState>(), realtime);
  EXPECT_EQ(registry.get<shortcuts::ShortcutMap>(), shortcut_map);
  EXPECT_EQ(registry.registration_order().size(), 16u);
}

// Reads a Guarded-style state's value, failing the test on a poisoned lock.
template <class State>
auto read(State& state) {
  // The lambda returns by value, so the caller checks a copy after the lock is released and never
  // holds a reference into guarded data.
  auto copy = state.with([](const auto& value) { return value; });
  EXPECT_TRUE(copy.ok());
  return *copy;
}

class StartValues : public ::testing::Test {
 protected:
  void SetUp() override { register_all(registry_); }
  template <class T>
  T& state() {
    auto found = registry_.get<T>();
    EXPECT_TRUE(found) << typeid(T).name();
    // The reference stays valid for the whole test because registry_ keeps the state alive.
    return *found;
  }
  StateRegistry registry_;
};

TEST_F(StartValues, RealtimeListeningIsIdle) {
  auto& check = state<realtime::AudioCheckState>();
  EXPECT_FALSE(read(check.current).has_value());
  EXPECT_FALSE(check.start_lock.locked());

  auto& realtime = state<realtime::RealtimeState>();
  ASSERT_TRUE(realtime.session);
  // The whole record is judged under one lock and only a bool leaves it, so the record need not be
  // copied. Two checks follow: ok() says the lock could be taken, and the value says every field
  // was idle.
  auto session = realtime.session->with([](const realtime::SessionRecord& r) {
    return !r.is_active && !r.paused && !r.closing && !r.sender && !r.helper_process && r.transcript_segments.empty() &&
           r.transcript_lines.empty() && r.turn_parts.empty() && !r.turn_last_activity && !r.last_audio_at &&
           !r.response_sent_at && !r.reservation_id && !r.audio_check && r.request_store.requests.empty() &&
           r.request_store.generation_counter == 0 && r.max_output_tokens == 0 && r.generation == 0;
  });
  ASSERT_TRUE(session.ok());
  EXPECT_TRUE(*session);

  EXPECT_FALSE(read(state<realtime::ListenContextStore>()).has_value());
}

TEST_F(StartValues, AccountAndCaptureStatesAreEmpty) {
  auto& watch_state = state<capture::ScreenWatchState>();
  auto watch = read(watch_state.watch);
  EXPECT_FALSE(watch.active);
  EXPECT_EQ(watch.epoch, 0u);
  EXPECT_FALSE(watch.monitor_id);
  EXPECT_TRUE(watch.frames.empty());
  EXPECT_FALSE(watch.manual_frame);
  EXPECT_FALSE(watch.error);
  ASSERT_TRUE(watch_state.capture_lock);
  // Besides the empty values, the locks must start free, or the first capture would wait for a
  // holder that does not exist.
  EXPECT_FALSE(watch_state.capture_lock->locked());

  auto& tokens = state<auth::AuthTokenCache>();
  EXPECT_FALSE(tokens.cached_session_token());
  // Nothing has been loaded yet and no load is under way, so an empty cache here does not mean
  // that the keychain was found empty.
  EXPECT_FALSE(tokens.keychain_loaded->done);
  EXPECT_FALSE(tokens.keychain_loaded->permit.locked());

  EXPECT_FALSE(read(state<auth::AuthCodeGuard>()).last_code);
  EXPECT_FALSE(read(state<usage::UsageCache>()).has_value());
}

TEST_F(StartValues, WindowStatesHoldNothing) {
  auto dock = read(state<windows::DockState>());
  // Goes through kDockWindows, so a window added to that list is covered without a change here.
  for (auto window : windows::kDockWindows) EXPECT_FALSE(dock.slot(window).docked);
  EXPECT_FALSE(dock.drag.window);

  EXPECT_FALSE(read(state<windows::HudDragState>()).has_value());
  EXPECT_EQ(read(state<windows::OverlayMemory>()), windows::OverlayFlags{});
  EXPECT_TRUE(read(state<shortcuts::ShortcutMap>()).empty());
  EXPECT_FALSE(read(state<windows::HideState>()).hidden);
}

TEST(AuthTokenCache, AFailedLockReadsAsNoTokenAndDropsWrites) {
  auth::AuthTokenCache cache;
  cache.set_cached_session_token("tok-1");
  EXPECT_EQ(cache.cached_session_token(), "tok-1");

  // An exception that leaves the callback marks the lock as failed for good and still reaches the
  // caller. The callback never returns, so "-> int" states a result type for with.
  EXPECT_THROW((void)cache.cached_token->with([](auto&) -> int { throw std::runtime_error("task failed"); }),
               std::runtime_error);
  EXPECT_FALSE(cache.cached_session_token());
  // The setter reports nothing to its caller; the write is simply lost. Neither "tok-1" nor
  // "tok-2" may be read after the failure.
  cache.set_cached_session_token("tok-2");
  EXPECT_FALSE(cache.cached_session_token());
}

TEST(DockWindow, NamesAreTheWindowLabels) {
  // Name and parser must agree for each window in the list. Parsing is exact: "Listen" with a
  // capital and the unknown "panel" both give no window.
  for (auto window : windows::kDockWindows)
    EXPECT_EQ(windows::parse_dock_window(windows::dock_window_name(window)), window);
  EXPECT_EQ(windows::dock_window_name(windows::DockWindow::Input), "input");
  EXPECT_FALSE(windows::parse_dock_window("Listen"));
  EXPECT_FALSE(windows::parse_dock_window("panel"));
}

TEST(ScreenWatch, FramesExpireAfterThirtySecondsNotBefore) {
  using namespace std::chrono_literals;
  // The time is taken once and passed in, so the cases do not depend on how long the test runs.
  const auto now = capture::MonotonicClock::now();
  struct Case {
    capture::MonotonicClock::duration age;  // now - taken
    // The limit is inclusive: 29999 ms is still fresh and 30 s is expired. An age of -5 s puts
    // taken at now + 5 s, and a frame from the future counts as fresh.
    bool expired;
  } cases[] = {{0s, false}, {29999ms, false}, {30s, true}, {45s, true}, {-5s, false}};
  for (const auto& c : cases) {
    capture::CaptureFrame frame;
    frame.taken = now - c.age;
    EXPECT_EQ(frame.expired(now), c.expired) << std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count();
  }
}

TEST(ScreenWatch, PruneDropsExpiredFramesAndStopKeepsDisplayAndError) {
  using namespace std::chrono_literals;
  const auto now = capture::MonotonicClock::now();
  auto frame = [&](std::string id, capture::MonotonicClock::duration age) {
    capture::CaptureFrame f;
    f.id = std::move(id);
    f.taken = now - age;
    return f;
  };
  capture::ScreenWatch watch;
  watch.active = true;
  watch.epoch = 4;
  watch.monitor_id = 3;
  watch.error = "capture_failed";
  // The fresh frame stands between two expired ones, so pruning has to remove from both ends and
  // keep the middle. The manual frame is exactly 30 s old and goes by the same rule.
  watch.frames = {frame("old", 31s), frame("fresh", 1s), frame("older", 40s)};
  watch.manual_frame = frame("chat", 30s);

  watch.prune_expired_frames(now);
  ASSERT_EQ(watch.frames.size(), 1u);
  EXPECT_EQ(watch.frames.front().id, "fresh");
  EXPECT_FALSE(watch.manual_frame);

  // This frame is only a second old, so if it is gone after stop(), stopping cleared it and not
  // expiry.
  watch.manual_frame = frame("chat2", 1s);
  watch.stop();
  EXPECT_FALSE(watch.active);
  // Stopping moves the epoch on from 4 to 5 instead of resetting it, so the stopped watch and the
  // next one do not share a number.
  EXPECT_EQ(watch.epoch, 5u);
  EXPECT_TRUE(watch.frames.empty());
  EXPECT_FALSE(watch.manual_frame);
  // The chosen display and the last error outlive the stop, so they can still be read once the
  // watch is inactive.
  EXPECT_EQ(watch.monitor_id, 3u);
  EXPECT_EQ(watch.error, "capture_failed");
}

}  // namespace
}  // namespace kiru
