#include "listening/audio/helper_process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiru::realtime {
namespace {

// True when `pid` is gone: reaped now, or not our child any more.
bool reap_now(pid_t pid) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  return got == pid || (got < 0 && errno == ECHILD);
}

// One thread for the whole process that reaps the children whose handles
// were released before they exited. It sleeps while it has none and looks
// every 50 ms while it has some, so a child that never exits costs nothing
// but its entry.
class BackgroundReaper {
 public:
  static BackgroundReaper& instance() {
    // Never destroyed: handles may be released while the process exits.
    static auto* reaper = new BackgroundReaper();
    return *reaper;
  }

  void adopt(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !pids_.empty(); });
      std::erase_if(pids_, [](pid_t pid) { return reap_now(pid); });
      if (!pids_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  bool started_ = false;
};

}  // namespace

HelperProcess::~HelperProcess() {
  if (pid_ <= 0) return;
  std::lock_guard lock(mutex_);
  if (!reaped_ && !reap_now(pid_)) BackgroundReaper::instance().adopt(pid_);
}

void HelperProcess::kill() {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0 || reaped_) return;
  if (reap_now(pid_)) {
    reaped_ = true;
    return;
  }
  (void)::kill(pid_, SIGKILL);
}

bool HelperProcess::try_reap() {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return true;
  if (!reaped_ && reap_now(pid_)) reaped_ = true;
  return reaped_;
}

bool HelperProcess::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

boost::asio::awaitable<void> wait_helper_exit(std::shared_ptr<HelperProcess> helper, std::chrono::milliseconds limit) {
  if (!helper) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!helper->try_reap() && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  // Released here; a child still running goes to the background reaper.
}

void kill_and_release(std::shared_ptr<HelperProcess> helper) {
  if (helper) helper->kill();
}

}  // namespace kiru::realtime
