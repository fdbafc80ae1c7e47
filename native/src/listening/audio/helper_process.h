#pragma once
// A child process the session owns (the system-audio helper): its pid, a
// SIGKILL that never reaches a pid already reaped (the number may belong to
// another process by then), and reaping that holds no thread of the
// runtime. A handle released while its child still runs hands the pid to a
// background reaper, so no zombie stays behind; dropping a handle does not
// kill the child.

#include <chrono>
#include <memory>
#include <mutex>

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

namespace kiru::realtime {

class HelperProcess {
 public:
  explicit HelperProcess(pid_t pid) : pid_(pid) {}
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  // SIGKILL unless the child was already reaped; a failing kill is ignored.
  void kill();
  // Reaps the child if it has exited, without waiting; true once reaped.
  bool try_reap();
  bool reaped() const;

 private:
  const pid_t pid_;
  mutable std::mutex mutex_;
  bool reaped_ = false;
};

// Waits on the caller's executor (a timer, no blocking wait) until the child
// has exited, at most `limit`; then the handle is released (a child still
// running by then is left to the background reaper). Nothing to do without
// a handle.
boost::asio::awaitable<void> wait_helper_exit(std::shared_ptr<HelperProcess> helper,
                                              std::chrono::milliseconds limit = std::chrono::seconds(2));

// Kills the child and leaves its reaping to the background: for paths that
// cannot wait (a handle replaced under a lock, a start that failed).
void kill_and_release(std::shared_ptr<HelperProcess> helper);

}  // namespace kiru::realtime
