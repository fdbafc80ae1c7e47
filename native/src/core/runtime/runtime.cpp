/*
 * Workers all run one io_context, which the work guard keeps running while idle; shutdown() stops
 * and joins them before the blocking pool.
 */
#include "core/runtime/runtime.h"

#include <pthread.h>

namespace kiru {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "async-worker");
      io_.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  guard_.reset();
  io_.stop();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  // Leaves nothing to join when the destructor calls shutdown() again after an explicit call.
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace kiru
