#pragma once
// A lock that tasks of the asynchronous runtime wait for without blocking a
// worker thread: one holder at a time, waiters served in arrival order. The
// holder owns a Guard; destroying or unlocking the guard hands the lock to
// the next waiter (also when that waiter's handler is dropped unrun).
//
//   auto guard = co_await lock.async_lock(boost::asio::use_awaitable);
//   if (auto guard = lock.try_lock()) { ... }
//
// The lock must outlive its guards; shared state objects live until the
// process ends, and tasks that keep a lock of their own hold it by shared_ptr.

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace kiru {

class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;  // holds nothing
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return lock_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void unlock() {
      if (auto* lock = std::exchange(lock_, nullptr)) lock->release();
    }

   private:
    friend class AsyncLock;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_ = nullptr;
  };

  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // The lock at once, or an empty guard when someone holds it.
  Guard try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

  // Completes with a guard holding the lock, on the completion handler's
  // executor, once every earlier waiter has had its turn. Waiting does not
  // count as work of that executor's loop (the runtime keeps its own loop
  // alive).
  template <class CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(Guard)>(
        [this](auto handler) {
          auto waiter = std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler));
          {
            std::lock_guard lock(mutex_);
            if (locked_) {
              waiters_.push_back(std::move(waiter));
              return;
            }
            locked_ = true;
          }
          waiter->resume(Guard(this));
        },
        token);
  }

  bool locked() const {
    std::lock_guard lock(mutex_);
    return locked_;
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    // Queues the handler on its executor with the guard. The guard travels
    // with the queued handler, so a handler that never runs (its loop
    // stopped) still passes the lock on when it is destroyed.
    virtual void resume(Guard guard) = 0;
  };
  template <class Handler>
  struct WaiterOf final : Waiter {
    explicit WaiterOf(Handler h) : handler(std::move(h)) {}
    void resume(Guard guard) override {
      auto executor = boost::asio::get_associated_executor(handler);
      boost::asio::post(executor, [handler = std::move(handler), guard = std::move(guard)]() mutable {
        std::move(handler)(std::move(guard));
      });
    }
    Handler handler;
  };

  void release() {
    std::unique_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->resume(Guard(this));
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

}  // namespace kiru
