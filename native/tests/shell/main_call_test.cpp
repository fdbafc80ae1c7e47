// call_through against a real queue run by its own thread, which stands in
// for the main loop: the caller's time-out, a task already running, a queue
// that is gone.

#include "shell/main_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

namespace kiru::shell {
namespace {

using namespace std::chrono_literals;

// A task queue drained by one thread once it is opened.
class Queue {
 public:
  ~Queue() {
    open();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (gone_) return false;
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
    return true;
  }
  void open() {
    if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
  }
  void close_for_good() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  // Waits until the queue ran every task posted so far.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return tasks_.empty() && !busy_; });
  }

 private:
  void drain() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      busy_ = true;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false, gone_ = false, busy_ = false;
  std::thread worker_;
};

auto poster(Queue& q) {
  return [&q](std::function<void()> task) { return q.post(std::move(task)); };
}

// Counts live copies of itself: shows when the function's captures end.
struct Tracked {
  std::shared_ptr<std::atomic<int>> alive;
  explicit Tracked(std::shared_ptr<std::atomic<int>> a) : alive(std::move(a)) { ++*alive; }
  Tracked(const Tracked& o) : alive(o.alive) { ++*alive; }
  Tracked(Tracked&& o) noexcept : alive(o.alive) { ++*alive; }
  ~Tracked() { --*alive; }
};

TEST(CallThrough, AnswersFromTheQueueThread) {
  Queue q;
  q.open();
  std::thread::id ran_on;
  auto answer = call_through(poster(q), [&] { return ran_on = std::this_thread::get_id(), 42; }, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// The queue is stuck past the caller's time-out. The function, which refers
// to the caller's stack, must be gone when call_through returns and must
// never run once the queue moves again.
TEST(CallThrough, ATimedOutCallLeavesNothingQueuedThatReachesTheCaller) {
  Queue q;  // not yet draining
  auto alive = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> ran{false};
  {
    int on_the_stack = 7;
    auto answer = call_through(
        poster(q),
        [&on_the_stack, &ran, t = Tracked(alive)] {
          ran = true;
          return on_the_stack;
        },
        10ms);
    EXPECT_FALSE(answer);
    EXPECT_EQ(*alive, 0) << "the function outlived the call that timed out";
  }
  q.open();
  q.wait_idle();
  EXPECT_FALSE(ran);
}

// Once the queue has started the function, the caller waits for its end,
// whatever the time-out: the function still uses the caller's stack.
TEST(CallThrough, AStartedCallIsWaitedForToItsEnd) {
  Queue q;
  q.open();
  // The time-out is generous so the queue starts the call within it even on
  // a loaded machine; the call is then held until the time-out has passed.
  constexpr auto kTimeout = 2s;
  std::atomic<bool> started{false}, release{false};
  const auto called_at = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_until(called_at + kTimeout + 100ms);
    release = true;
  });
  int on_the_stack = 0;
  auto answer = call_through(
      poster(q),
      [&] {
        started = true;
        while (!release) std::this_thread::yield();
        return ++on_the_stack;
      },
      kTimeout);
  releaser.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 1);
}

TEST(CallThrough, AGoneQueueAnswersNothingAndAFailureReachesTheCaller) {
  Queue q;
  q.close_for_good();
  auto alive = std::make_shared<std::atomic<int>>(0);
  EXPECT_FALSE(call_through(poster(q), [t = Tracked(alive)] { return 1; }, 60s));
  EXPECT_EQ(*alive, 0);

  Queue running;
  running.open();
  EXPECT_THROW(call_through(poster(running), []() -> int { throw std::runtime_error("inside"); }, 60s),
               std::runtime_error);
}

}  // namespace
}  // namespace kiru::shell
