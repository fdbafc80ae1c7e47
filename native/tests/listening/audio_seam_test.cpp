// The audio seam on its own: the helper handle's kill and reaping, and the
// fake sources driving a sink the way real sources do.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fake_captures.h"
#include "listening/audio/helper_process.h"

// POSIX leaves this declaration to the program. It passes the test's own environment on to the
// child.
extern char** environ;

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;

// The child sleeps for 600 seconds, far beyond the 30-second waits here, so within a test it ends
// only by being killed. The caller has to see that the pid is reaped.
pid_t spawn_sleep() {
  pid_t pid = -1;
  char a0[] = "sleep", a1[] = "600";
  char* argv[] = {a0, a1, nullptr};
  EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  return pid;
}


TEST(HelperProcess, KillThenWaitReapsTheChildWithoutBlockingTheExecutor) {
  auto helper = std::make_shared<HelperProcess>(spawn_sleep());
  const pid_t pid = helper->pid();
  // The child is still running, so there is nothing to collect yet, and the call returns without
  // waiting for it.
  EXPECT_FALSE(helper->try_reap());
  helper->kill();
  boost::asio::io_context io;
  // The coroutine starts only inside run(), which returns when it has finished. get() then passes
  // on an exception, if it threw one.
  auto done = boost::asio::co_spawn(io, wait_helper_exit(helper, 30s), boost::asio::use_future);
  io.run();
  done.get();
  EXPECT_TRUE(helper->reaped());
  helper->kill();  // after the reap the pid may be someone else's: nothing is sent
  // A killed child that had not been waited for would still answer signal 0 with success, so -1
  // shows that it was reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(HelperProcess, AReleasedKilledHandleIsReapedInTheBackground) {
  const pid_t pid = spawn_sleep();
  {
    auto helper = std::make_shared<HelperProcess>(pid);
    // The test gives up its only handle and keeps just the number, so it can no longer reap the
    // child itself.
    kill_and_release(std::move(helper));
  }
  // The reaper takes it: the pid stops being a child of ours.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(::kill(pid, 0), -1);
}

// A sink that records what it was told and stops after `stop_after` frames.
class RecordingSink final : public AudioFrameSink {
 public:
  explicit RecordingSink(std::size_t stop_after = 1000) : stop_after_(stop_after) {}
  // The bytes are copied because a span does not own them. With `stop_after` 2 the first frame is
  // answered Continue and the second Stop.
  SinkAnswer frame(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    frames.emplace_back(bytes.begin(), bytes.end());
    return frames.size() >= stop_after_ ? SinkAnswer::Stop : SinkAnswer::Continue;
  }
  SinkAnswer idle() override {
    ++idles;
    return SinkAnswer::Continue;
  }
  void no_signal() override {}
  void failed() override { ++failures; }
  // The helper is kept even when the answer is a refusal, so a test can watch what becomes of it.
  // An empty answer accepts the helper; a text becomes the error of the start.
  std::optional<std::string> keep_helper(std::shared_ptr<HelperProcess> h) override {
    helper = std::move(h);
    return refuse_helper;
  }
  void ended() override { ++ends; }

  // Guards the frames alone. The counters are atomic, so a test can poll them while the capture is
  // running.
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> frames;
  std::atomic<int> idles{0}, failures{0}, ends{0};
  std::shared_ptr<HelperProcess> helper;
  std::optional<std::string> refuse_helper;

 private:
  std::size_t stop_after_;
};

TEST(FakeCaptures, FedFramesArriveInOrderAndAStopEndsTheCaptureOnce) {
  testing::FakeCaptures captures;
  auto sink = std::make_shared<RecordingSink>(2);
  ASSERT_TRUE(captures.slots().start_mic_capture(sink, MicCaptureOptions{}).ok());
  captures.feed({1, 2, 3});  // odd length: handed over as it is
  captures.feed(testing::pcm_silence(4));
  captures.feed(testing::pcm_silence(4));  // after the Stop: never delivered
  ASSERT_TRUE(captures.wait_ended(0, 30s));
  std::lock_guard lock(sink->mutex_);
  ASSERT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(sink->frames[0], (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(sink->ends.load(), 1);
  // Two frames were delivered, but only the first was answered with Continue, and only that one
  // counts as accepted.
  EXPECT_EQ(captures.accepted(0), 1u);
}

TEST(FakeCaptures, DeathReportsFailureThenEnd_AndAStartCanFail) {
  testing::FakeCaptures captures(5ms);
  captures.fail_next_start("Aucun périphérique d'entrée audio disponible");
  auto refused = captures.slots().start_mic_capture(std::make_shared<RecordingSink>(), MicCaptureOptions{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Aucun périphérique d'entrée audio disponible");
  // A refused start leaves no entry behind, so the capture started next has index 0.
  EXPECT_EQ(captures.started_count(), 0u);

  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(captures.slots().spawn_audiotee(sink, SystemAudioOptions{}).ok());
  ASSERT_TRUE(sink->helper);
  // The sink has its helper by the time the start returns, and it is the process the fake reports.
  EXPECT_EQ(captures.started(0)->helper_pid, sink->helper->pid());
  // With nothing fed the capture reports empty waits.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (sink->idles.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GT(sink->idles.load(), 0);
  captures.die();
  ASSERT_TRUE(captures.wait_ended(0, 30s));
  EXPECT_EQ(sink->failures.load(), 1);
  EXPECT_EQ(sink->ends.load(), 1);
  // Makes sure the helper does not outlive the test; had it been reaped already, this would send
  // nothing.
  sink->helper->kill();
}

TEST(FakeCaptures, ARefusedHelperIsKilledAndTheStartFails) {
  testing::FakeCaptures captures;
  auto sink = std::make_shared<RecordingSink>();
  sink->refuse_helper = "poisoned lock: another task failed inside";
  auto started = captures.slots().spawn_audiotee(sink, SystemAudioOptions{});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "poisoned lock: another task failed inside");
  ASSERT_TRUE(sink->helper);
  // The test never calls kill() itself, so a helper reaped here was brought down by the refused
  // start.
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, wait_helper_exit(sink->helper, 30s), boost::asio::use_future);
  io.run();
  done.get();
  EXPECT_TRUE(sink->helper->reaped());
}

}  // namespace
}  // namespace kiru::realtime
