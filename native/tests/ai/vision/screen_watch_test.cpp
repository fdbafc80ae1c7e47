// The screen watch and the chat frames with a grab, a visibility and clocks
// of the test's own: when the watch grabs, when it stops itself, what a chat
// frame reuses, how frames expire, and what a hidden window cancels.

#include <gtest/gtest.h>

#include "capture_fixture.h"

namespace kiru::capture::testing {
namespace {

// A grab that counts, fails on demand, and can be held until let go.
struct FakeGrab {
  // Held by the methods below while they use the calls, the hold flag and the waiting count,
  // because grabs may run on another thread than the test.
  std::mutex mutex;
  std::condition_variable changed;
  // The display asked for by each grab, in call order; nullopt when none was named. Failed and
  // held grabs are included.
  std::vector<std::optional<std::uint32_t>> calls;
  bool fail = false;
  bool hold = false;     // new grabs wait until released
  int waiting = 0;       // grabs being held

  // The number in the answer is taken on entry, before a possible hold, so it follows the order in
  // which grabs began: the second call answers "grab2" even if it waited.
  Result<std::string> operator()(std::optional<std::uint32_t> monitor) {
    std::unique_lock lock(mutex);
    calls.push_back(monitor);
    const std::size_t n = calls.size();
    if (hold) {
      ++waiting;
      changed.notify_all();
      // Waiting releases the mutex, so the test can still call count, held and set_hold while a
      // grab is stuck here.
      changed.wait(lock, [&] { return !hold; });
      --waiting;
    }
    if (fail) return error("Failed to copy data");
    return "data:image/jpeg;base64,grab" + std::to_string(n);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  // Letting go wakes the held grabs; each checks the flag again under the mutex before it goes on.
  void set_hold(bool on) {
    std::lock_guard lock(mutex);
    hold = on;
    changed.notify_all();
  }
  bool held() {
    std::lock_guard lock(mutex);
    return waiting > 0;
  }
};

class ScreenWatchTest : public CaptureFixture {
 protected:
  void SetUp() override {
    // The job gets its own shared pointer, so the fake stays alive for as long as the service
    // function does, even past the fixture's member.
    services->grab = [g = grab](std::optional<std::uint32_t> m) { return (*g)(m); };
  }
  // A test that ends early on a failed assertion may leave a grab held. It has to be let go here,
  // or its thread would wait forever.
  void TearDown() override { grab->set_hold(false); }

  // The epoch is read under the lock of the watch. Tests compare it to see whether the watch was
  // restarted or stopped.
  std::uint64_t epoch() {
    return state->watch.with([](ScreenWatch& w) { return w.epoch; }).value();
  }
  // Moves the monotonic clock alone, which decides ages and intervals. The wall clock, which gives
  // capturedAt, is set through wall_ms.
  void advance(long long ms) { mono_ms += ms; }
  // A grab is counted when it begins, so its frame may not be stored yet when this returns true.
  // Tests that need the frame wait for it separately.
  bool wait_grabs(std::size_t n) { return run_until([&] { return grab->count() >= n; }); }
  // The id of the newest watched frame, or empty when there is none, as before the first grab ends
  // or after a restart.
  std::string frame_id() {
    const Json s = status();
    return s["frames"].empty() ? std::string() : s["frames"].back()["id"].get<std::string>();
  }

  std::shared_ptr<FakeGrab> grab = std::make_shared<FakeGrab>();
};

TEST_F(ScreenWatchTest, GrabsAtOnceThenAtTheFirstTickASecondAfterTheLastGrabEnded) {
  EXPECT_EQ(call("start_screen_watch", {{"monitorId", 3}}), "ok null");
  ASSERT_TRUE(wait_grabs(1));
  ASSERT_TRUE(run_until([&] { return status()["frames"].size() == 1; }));
  const Json first = status()["frames"][0];
  EXPECT_EQ(first["capturedAt"], 1'700'000'000'000LL);
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(grab->calls.at(0), std::optional<std::uint32_t>(3));

  // The edge is exact: at 999 ms nothing happens however many ticks pass in real time, and one
  // more millisecond makes the next grab due.
  advance(999);
  pump(100ms);  // many ticks, still inside the second
  EXPECT_EQ(grab->count(), 1u);
  advance(1);
  wall_ms += 1000;
  ASSERT_TRUE(wait_grabs(2));
  // The second grab has begun, but the old frame stays in place until the new one is stored, hence
  // the wait for another id.
  ASSERT_TRUE(run_until([&] { return frame_id() != first["id"]; }));
  const Json s = status();
  EXPECT_EQ(s["frames"].size(), 1u);  // the new frame replaced the old one
  EXPECT_EQ(s["frames"][0]["capturedAt"], 1'700'000'001'000LL);
  EXPECT_EQ(call("screen_watch_image", {{"id", first["id"]}}), "error Screen capture expired");
  EXPECT_EQ(call("screen_watch_image", {{"id", s["frames"][0]["id"]}}), "ok \"data:image/jpeg;base64,grab2\"");
}

TEST_F(ScreenWatchTest, StartingAgainKeepsOrRestartsByDisplay) {
  EXPECT_EQ(call("start_screen_watch", {{"monitorId", 3}}), "ok null");
  ASSERT_TRUE(run_until([&] { return !frame_id().empty(); }));
  const auto e = epoch();
  const std::string id = frame_id();

  EXPECT_EQ(call("start_screen_watch", {{"monitorId", 3}}), "ok null");  // the same display: nothing changes
  EXPECT_EQ(epoch(), e);
  EXPECT_EQ(frame_id(), id);

  // Naming no display counts as different from naming display 3, so the watch restarts.
  EXPECT_EQ(call("start_screen_watch", Json::object()), "ok null");  // another: a new epoch, frames dropped
  EXPECT_EQ(epoch(), e + 1);
  // The id is empty between the restart and the first new frame, so being different from the old
  // id is not enough.
  ASSERT_TRUE(run_until([&] { return !frame_id().empty() && frame_id() != id; }));
  EXPECT_EQ(grab->calls.back(), std::nullopt);
  EXPECT_TRUE(status()["active"].get<bool>());
}

TEST_F(ScreenWatchTest, StopsItselfWhenTheAskWindowIsHiddenOrAGrabFails) {
  // Starting while the window is hidden still answers ok. The watch then notices by itself and
  // stops before its first grab.
  visible = false;
  EXPECT_EQ(call("start_screen_watch", Json::object()), "ok null");
  ASSERT_TRUE(run_until([&] { return !status()["active"].get<bool>(); }));
  EXPECT_EQ(grab->count(), 0u);

  visible = true;
  // The start succeeds here too; the failure shows up later in the status, as a fixed code, while
  // the underlying text goes to the log.
  grab->fail = true;
  EXPECT_EQ(call("start_screen_watch", Json::object()), "ok null");
  ASSERT_TRUE(run_until([&] { return status()["error"] == "capture_failed"; }));
  EXPECT_EQ(status(), Json::parse(R"({"active":false,"frames":[],"manualFrame":null,"error":"capture_failed"})"));
  EXPECT_NE(logged().find("[capture] screen capture failed: Failed to copy data"), std::string::npos) << logged();

  EXPECT_EQ(call("stop_screen_watch"), "ok null");
  EXPECT_EQ(status()["error"], "capture_failed");  // a stop keeps it
  grab->fail = false;
  EXPECT_EQ(call("start_screen_watch", Json::object()), "ok null");
  EXPECT_EQ(status()["error"], nullptr);  // a start clears it
}

TEST_F(ScreenWatchTest, AChatFrameReusesARecentWatchedFrameOfTheSameDisplay) {
  // With the default interval, advancing the clock by 1200 ms would trigger a second watch grab
  // and replace the frame under test.
  services->interval = std::chrono::hours(1);  // one watched frame all along
  EXPECT_EQ(call("start_screen_watch", {{"monitorId", 3}}), "ok null");
  ASSERT_TRUE(run_until([&] { return !frame_id().empty(); }));
  const std::string watched = frame_id();
  advance(1200);

  struct Case {
    const char* name;
    Json args;
    bool reused;
  };
  // The frame is 1200 ms old. A limit of 1500 accepts it and 1199 does not, and a larger limit is
  // cut to 1500. The case without an age leaves a fresh chat frame of display 3, yet the next case
  // grabs again: chat frames are not a source for reuse.
  const std::vector<Case> cases = {
      {"1.2 s old, 1.5 s allowed", {{"monitorId", 3}, {"maxAgeMs", 1500}}, true},
      {"5 s allowed counts as 1.5 s", {{"monitorId", 3}, {"maxAgeMs", 5000}}, true},
      {"another display", {{"maxAgeMs", 1500}}, false},
      {"no age allowed", {{"monitorId", 3}, {"maxAgeMs", 0}}, false},
      {"no age given", {{"monitorId", 3}}, false},
      {"younger than the frame", {{"monitorId", 3}, {"maxAgeMs", 1199}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, because the cases that are not reused add a grab. With two grabs
    // so far, the next one must answer "grab3".
    const std::size_t grabs = grab->count();
    const std::string answer = call("capture_chat_frame", c.args);
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    const Json frame = Json::parse(answer.substr(3));
    EXPECT_EQ(frame["id"] == watched, c.reused);
    EXPECT_EQ(grab->count(), grabs + (c.reused ? 0 : 1));
    // A reused frame becomes the manual frame as well, with the same id and time.
    EXPECT_EQ(status()["manualFrame"], frame);
    EXPECT_EQ(call("screen_watch_image", {{"id", frame["id"]}}),
              c.reused ? "ok \"data:image/jpeg;base64,grab1\"" : "ok \"data:image/jpeg;base64,grab" + std::to_string(grabs + 1) + "\"");
    if (c.args.contains("monitorId")) EXPECT_TRUE(c.reused || grab->calls.back() == std::optional<std::uint32_t>(3));
    else EXPECT_EQ(grab->calls.back(), std::nullopt);
  }
  // Now 1200 + 400 = 1600 ms old, past the cap of 1500, so the allowed 5000 does not help.
  advance(400);  // the watched frame is now 1.6 s old
  const std::string late = call("capture_chat_frame", {{"monitorId", 3}, {"maxAgeMs", 5000}});
  EXPECT_NE(Json::parse(late.substr(3))["id"], watched);
}

TEST_F(ScreenWatchTest, ChatFramesExpireAndGoWhenTheAskWindowHides) {
  // A negative wall time is stored as 0. Expiry is unaffected, since it follows the monotonic
  // clock.
  wall_ms = -5;  // a clock before 1970
  const std::string answer = call("capture_chat_frame", Json::object());
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const Json frame = Json::parse(answer.substr(3));
  EXPECT_EQ(frame["capturedAt"], 0);
  // A chat frame lives for 30 seconds: it is still there at 29'999 ms and gone at exactly 30'000.
  advance(29'999);
  EXPECT_EQ(status()["manualFrame"], frame);
  advance(1);
  EXPECT_EQ(call("screen_watch_image", {{"id", frame["id"]}}), "error Screen capture expired");
  EXPECT_EQ(status()["manualFrame"], nullptr);

  // The chat frame's watcher stops the watch when the window hides.
  ASSERT_TRUE(call("capture_chat_frame", Json::object()).starts_with("ok "));
  // No watch was started in this test, yet hiding the window still raises the epoch by one and
  // drops the chat frame.
  const auto e = epoch();
  visible = false;
  ASSERT_TRUE(run_until([&] { return epoch() == e + 1; }));
  EXPECT_EQ(status()["manualFrame"], nullptr);
  EXPECT_EQ(call("capture_chat_frame", Json::object()), "error Screen capture cancelled");
}

TEST_F(ScreenWatchTest, HidingTheWindowDuringAChatGrabDiscardsIt) {
  grab->set_hold(true);
  // Uses start instead of call, which would wait for an answer that cannot come while the grab is
  // held.
  Answer answer = start("capture_chat_frame", {{"maxAgeMs", 1500}});
  ASSERT_TRUE(run_until([&] { return grab->held(); }));
  // The window must be hidden before the grab is let go, so that the grab ends with a good picture
  // and is discarded for the window alone.
  visible = false;
  grab->set_hold(false);
  ASSERT_TRUE(run_until([&] { return answer.answered(); }));
  EXPECT_EQ(answer.text(), "error Screen capture cancelled");
  EXPECT_EQ(status()["manualFrame"], nullptr);
  EXPECT_NE(logged().find("[capture] manual capture discarded: window hidden or epoch changed"), std::string::npos);
}

TEST_F(ScreenWatchTest, AChatFrameAskedDuringAWatchGrabGetsThatGrabsFrame) {
  grab->set_hold(true);
  EXPECT_EQ(call("start_screen_watch", Json::object()), "ok null");
  ASSERT_TRUE(run_until([&] { return grab->held(); }));
  // This request finds the capture lock taken by the watch. Once it gets the lock, a frame of age
  // 0 for the same display is there, so it is reused and the count stays at one.
  Answer answer = start("capture_chat_frame", {{"maxAgeMs", 1500}});
  pump(50ms);
  EXPECT_FALSE(answer.answered());  // waits for the capture lock
  grab->set_hold(false);
  ASSERT_TRUE(run_until([&] { return answer.answered(); }));
  ASSERT_TRUE(answer.text().starts_with("ok ")) << answer.text();
  EXPECT_EQ(Json::parse(answer.text().substr(3))["id"], frame_id());
  EXPECT_EQ(grab->count(), 1u);
}

TEST_F(ScreenWatchTest, APoisonedStateAnswersItsTextEverywhere) {
  // An exception that leaves the guarded section poisons the state and is passed on to the caller,
  // so it has to be caught here.
  try {
    (void)state->watch.with([](ScreenWatch&) -> int { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "error poisoned lock: another task failed inside";
  EXPECT_EQ(call("start_screen_watch", Json::object()), poisoned);
  EXPECT_EQ(call("stop_screen_watch"), poisoned);
  EXPECT_EQ(call("screen_watch_status"), poisoned);
  EXPECT_EQ(call("screen_watch_image", {{"id", "x"}}), poisoned);
  EXPECT_EQ(call("capture_chat_frame", Json::object()), poisoned);
  // The poisoned state is noticed before a grab is begun, also by the chat frame command.
  EXPECT_EQ(grab->count(), 0u);
}

TEST_F(ScreenWatchTest, ArgumentsAreCheckedBeforeTheCommandRuns) {
  // A display id cannot be negative and an age must be a whole number. Null is accepted like a
  // missing argument and means no particular display.
  EXPECT_TRUE(call("start_screen_watch", {{"monitorId", -1}}).starts_with("error invalid args `monitorId`"));
  EXPECT_TRUE(call("capture_chat_frame", {{"maxAgeMs", 1.5}}).starts_with("error invalid args `maxAgeMs`"));
  EXPECT_EQ(call("start_screen_watch", {{"monitorId", nullptr}}), "ok null");
}

}  // namespace
}  // namespace kiru::capture::testing
