// The process's immediate exit and the hooks that run before it.

#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/logging/log.h"
#include "shell/shell.h"

namespace kiru::shell {
namespace {
std::mutex g_hooks_mutex;
// Callers must hold g_hooks_mutex; the list is built on first use.
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> list;
  return list;
}
}  // namespace

void add_exit_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mutex);
  hooks().push_back(std::move(hook));
}

void exit_process_now(int status) {
  // Hooks run from a copy with the lock released, so a hook may call add_exit_hook without
  // deadlock; one added that late is not run.
  std::vector<std::function<void()>> pending;
  {
    std::lock_guard lock(g_hooks_mutex);
    pending = hooks();
  }
  for (auto& hook : pending) {
    try {
      hook();
    } catch (const std::exception& e) {
      kiru::log::target()->error("exit hook failed: {}", e.what());
    } catch (...) {
      kiru::log::target()->error("exit hook failed");
    }
  }
  // _Exit runs no destructors or atexit handlers, so buffered log lines have to be written out
  // here.
  kiru::log::flush();
  std::_Exit(status);
}

}  // namespace kiru::shell
