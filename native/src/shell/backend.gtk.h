#pragma once
// Private to the GTK/WebKitGTK backend of the shell: the state behind App and
// Window, and the few functions one backend file calls in another. Only the
// *.gtk.cpp files of this folder include it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/runtime/runtime.h"
#include "shell/core_areas.h"
#include "shell/ipc_router.h"
#include "shell/shell.h"

namespace kiru::shell {

// Runs the body of a toolkit callback: an exception is logged and goes no
// further, since it cannot unwind through the toolkit's C frames.
void log_callback_failure(std::string_view where, const char* what) noexcept;
template <class F>
void guard_callback(std::string_view where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    log_callback_failure(where, e.what());
  } catch (...) {
    log_callback_failure(where, "unknown exception");
  }
}

// A window's bridge key: only our injected script knows it (webview.gtk.cpp).
std::string random_key();

struct Window::Impl {
  App* app = nullptr;
  std::string label;
  config::WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string invoke_key = random_key();
  // The events this page listens to and those waiting for it.
  PageEventQueue events;
  std::vector<std::function<void(const Window&, bool)>> focus_listeners;
  std::vector<std::function<void(const Window&)>> close_listeners;
  // The logical size last asked for while shown, until GTK reports it (main
  // thread only): until the X server confirms a resize, GTK answers the old one.
  std::optional<std::pair<int, int>> asked_size;
  // Built ahead and not taken into use yet (main thread only), and its
  // page's opened calls, answered when it is.
  bool prepared = false;
  std::vector<commands::Responder> opened_waiters;
  // When the page was last loaded again after its web process went down (main thread only).
  std::optional<std::chrono::steady_clock::time_point> reloaded_after_crash;
  // Set on the main thread when the window goes; read from any thread.
  std::atomic<bool> destroyed{false};
};

struct App::Impl {
  config::AppContext context;
  LaunchOptions launch;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  std::filesystem::path executable;  // as it was at start; empty when unknown
  std::thread::id main_thread = std::this_thread::get_id();

  std::vector<std::unique_ptr<Plugin>> plugins;
  WindowArea window_area;
  AppArea app_area;
  PathArea path_area;
  ImageArea image_area;
  ResourcesArea resources_area;
  WebviewArea webview_area;
  ImageResources images;
  ImageDecoder image_decoder;  // set before the loop runs, then only read
  InvokeHandler invoke_handler;
  SetupHook setup;
  RunEventHandler on_event;

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::atomic<bool> loop_alive{true};
  // Whether a compositing manager runs on the screen (main thread only), and
  // the screen's signal that tells, let go with the app (the screen outlives it).
  bool composited = true;
  GdkScreen* compositor_screen = nullptr;
  gulong compositor_handler = 0;
  ~Impl() {
    if (compositor_screen && compositor_handler) g_signal_handler_disconnect(compositor_screen, compositor_handler);
  }
  bool ready = false;
  int exit_status = 0;
  bool restart_requested = false;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<Window::Impl>, std::less<>> windows;
  // Windows built ahead (prepare_window), by label, under windows_mutex.
  std::map<std::string, std::shared_ptr<Window::Impl>, std::less<>> prepared;

  std::mutex listeners_mutex;
  std::uint64_t next_listener = 1;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> native_listeners;
  std::map<std::string, CoalescingRule, std::less<>> coalescing;  // under listeners_mutex

  // The windows hide_application took down, for show_application to bring back.
  std::mutex app_hidden_mutex;
  std::vector<std::string> app_hidden;

  std::unique_ptr<IpcRouter> router;
  mutable StateRegistry state;
  bool automation_main_taken = false;
  int automation_windows = 0;
  App* self = nullptr;
};

// webview.gtk.cpp: follows whether a compositing manager runs and tells every
// page (the root element's data-composited), now and on every change.
void watch_compositor(App& app);

// window.gtk.cpp: a window and its web view by its options, on the main thread.
Result<Window> build_window(App& app, const config::WindowOptions& options);

// webview.gtk.cpp: how WebKit paints pages on this machine and how the web
// processes' allocator treats large blocks (both called before any thread
// starts); the one web context all windows share; a window's web view with
// the bridge injected (sets w.view).
void choose_page_painter();
void keep_large_blocks_mapped();
void create_web_context(App::Impl& impl);
void create_web_view(Window::Impl& w);

// scheme.gtk.cpp: the app:// scheme on the web context.
void register_app_scheme(App::Impl& impl);

// automation.gtk.cpp: lets WebKitWebDriver drive the app (--automation).
void allow_automation(App::Impl& impl);

}  // namespace kiru::shell
