#pragma once
// GTK runs on one thread, the one that runs the default main context (the
// shell's main thread). The platform calls that touch GTK go through these,
// so they may be called from any thread.

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>

#include "core/logging/log.h"
#include "shell/main_call.h"

namespace kiru::platform {

// Runs fn at once when this thread may run the default main context (it runs
// it, or nobody does yet), else queues it there. An exception is logged.
inline void run_on_main_context(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          kiru::log::target()->error("platform call failed: {}", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn on the main context and waits at most `timeout` for it to start:
// at once when this thread owns the context or nobody does (start-up, tests),
// else queued there.
template <class F>
auto call_on_main_context(F fn, std::chrono::milliseconds timeout) -> std::optional<decltype(fn())> {
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    struct Release {
      GMainContext* context;
      ~Release() { g_main_context_release(context); }
    } release{context};
    return fn();
  }
  return shell::call_through(
      [](std::function<void()> task) {
        run_on_main_context(std::move(task));
        return true;
      },
      std::move(fn), timeout);
}

}  // namespace kiru::platform
