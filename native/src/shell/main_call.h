#pragma once
// Running a function on another thread's queue and waiting for its answer,
// without leaving anything behind on a time-out: until the queue takes the
// function, the caller may take it back. A caller that stops waiting first
// destroys the function itself, before it returns, so a closure still queued
// never holds references into the caller's stack; one the queue has started
// is waited for to its end. Toolkit-free: App::call_on_main and the platform
// layer post through it to the main thread.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kiru::shell {

namespace detail {
template <class F, class T>
struct QueuedCall {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<F> fn;
  bool running = false;
  bool finished = false;
  std::optional<T> answer;
  std::exception_ptr failure;
};
}  // namespace detail

// `post` queues a task and answers false when it cannot (the queue is gone).
// Nothing when the task could not be queued or did not start within
// `timeout`; it then never runs. An exception of fn is rethrown here.
template <class Post, class F>
auto call_through(Post&& post, F fn, std::chrono::milliseconds timeout) -> std::optional<decltype(fn())> {
  using T = decltype(fn());
  auto call = std::make_shared<detail::QueuedCall<F, T>>();
  call->fn.emplace(std::move(fn));
  auto task = [call] {
    {
      std::lock_guard lock(call->mutex);
      if (!call->fn) return;  // the caller stopped waiting
      call->running = true;
    }
    std::optional<T> answer;
    std::exception_ptr failure;
    try {
      answer.emplace((*call->fn)());
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(call->mutex);
    call->answer = std::move(answer);
    call->failure = failure;
    call->finished = true;
    call->changed.notify_all();
  };
  std::optional<F> taken_back;
  std::unique_lock lock(call->mutex);
  lock.unlock();
  if (!post(std::function<void()>(std::move(task)))) {
    lock.lock();
    taken_back.emplace(std::move(*call->fn));
    call->fn.reset();
    return std::nullopt;
  }
  lock.lock();
  if (!call->changed.wait_for(lock, timeout, [&] { return call->finished; })) {
    if (!call->running) {
      taken_back.emplace(std::move(*call->fn));
      call->fn.reset();
      lock.unlock();
      return std::nullopt;  // taken_back, and what it refers to, end here
    }
    call->changed.wait(lock, [&] { return call->finished; });
  }
  call->fn.reset();
  if (call->failure) std::rethrow_exception(call->failure);
  return std::move(call->answer);
}

}  // namespace kiru::shell
