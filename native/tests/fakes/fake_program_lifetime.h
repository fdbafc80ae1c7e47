#pragma once
// The life of a fake server run as a program by a test: it ends on SIGTERM or
// SIGINT, or once the test that started it is gone (its standard input closes).

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace kiru::testing {

class FakeProgramLifetime {
 public:
  // Made before any thread starts, so that only `wait` sees the stop signals.
  FakeProgramLifetime() {
    sigemptyset(&stop_signals_);
    sigaddset(&stop_signals_, SIGTERM);
    sigaddset(&stop_signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals_, nullptr);
  }

  // Blocks until a stop signal arrives or standard input ends.
  void wait() {
    std::thread([] {
      char sink[256];
      while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
    int received = 0;
    sigwait(&stop_signals_, &received);
  }

 private:
  sigset_t stop_signals_;
};

}  // namespace kiru::testing
