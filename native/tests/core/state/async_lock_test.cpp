#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/state/async_lock.h"

namespace kiru {
namespace {

namespace asio = boost::asio;

// Runs every handler that is ready, without waiting for more (a suspended
// task keeps the loop's work count up, so run() would not return).
void settle(asio::io_context& io) {
  io.restart();  // a loop that ran out of work stays stopped until restarted
  while (io.poll() > 0) {
  }
}

// A task that waits for the lock, notes its turn and lets go.
void spawn_waiter(asio::io_context& io, AsyncLock& lock, std::vector<int>& turns, int id) {
  asio::co_spawn(
      io,
      [&lock, &turns, id]() -> asio::awaitable<void> {
        auto guard = co_await lock.async_lock(asio::use_awaitable);
        EXPECT_TRUE(guard.owns_lock());
        turns.push_back(id);
      },
      asio::detached);
}

TEST(AsyncLock, OneHolderAtATime) {
  AsyncLock lock;
  auto first = lock.try_lock();
  ASSERT_TRUE(first);
  EXPECT_TRUE(lock.locked());
  EXPECT_FALSE(lock.try_lock());

  auto moved = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_TRUE(lock.locked());
  moved.unlock();
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(lock.try_lock());  // temporary guard: released at once
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, WaitersGetItInArrivalOrderOnceReleased) {
  asio::io_context io;
  AsyncLock lock;
  std::vector<int> turns;
  auto held = lock.try_lock();
  for (int id : {1, 2, 3}) spawn_waiter(io, lock, turns, id);
  settle(io);
  EXPECT_TRUE(turns.empty());

  // Released from another thread, as a blocking-pool task would.
  std::thread([&] { held.unlock(); }).join();
  settle(io);
  EXPECT_EQ(turns, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, AFreeLockIsTakenWithoutWaiting) {
  asio::io_context io;
  AsyncLock lock;
  std::vector<int> turns;
  spawn_waiter(io, lock, turns, 7);
  settle(io);
  EXPECT_EQ(turns, (std::vector<int>{7}));
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, AWaiterThatNeverRunsPassesTheLockOn) {
  AsyncLock lock;
  std::vector<int> turns;
  {
    asio::io_context stopped;
    auto held = lock.try_lock();
    spawn_waiter(stopped, lock, turns, 1);
    settle(stopped);
    held.unlock();  // handed to the waiter, whose loop never runs again
    EXPECT_TRUE(lock.locked());
  }
  EXPECT_TRUE(turns.empty());
  EXPECT_FALSE(lock.locked());
}

}  // namespace
}  // namespace kiru
