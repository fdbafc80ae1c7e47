#pragma once
// Our desktop shell: windows addressed by label, each hosting a web view of the
// embedded UI, a command bridge from the pages to native handlers, pushed
// events back, and a small set of plugins. This header is toolkit-free; the
// GTK/WebKitGTK backend lives in the *.gtk.cpp files of this folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/commands/events.h"
#include "core/commands/invocation.h"
#include "core/config/app_configuration.h"
#include "core/json.h"
#include "core/result.h"
#include "core/state/state_registry.h"
#include "shell/image_resources.h"
#include "shell/main_call.h"
#include "shell/page_events.h"

namespace kiru {
class Runtime;
}

namespace kiru::shell {

inline constexpr std::string_view kMainWindow = "main";
// Origin of every page served from the embedded assets.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
// The bridge call a page makes to learn that its window is open: answered
// at once, or, for a window built ahead (App::prepare_window), when it is
// taken into use. No command: the bridge answers it itself.
inline constexpr std::string_view kWindowOpenedCall = "__window_opened";

// Where a pushed event goes: every window, or the one window with a label
// (the main window is the label "main").
// An addressed event normally goes to its window's page only. With
// `anywhere`, it goes to every page instead, where the listeners bound to that
// label and those registered for any target hear it (a page's listeners
// bound to another window do not).
struct EventTarget {
  std::optional<std::string> label;
  bool anywhere = false;
  static EventTarget all() { return {}; }
  static EventTarget window(std::string label) { return {std::move(label)}; }
  static EventTarget main() { return {std::string(kMainWindow)}; }
  static EventTarget listeners_of(std::string label) { return {std::move(label), true}; }
};

// Screen pixels (the toolkit's units times the scale factor).
struct PhysicalPosition {
  int x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  int width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
// A monitor with its work area (the screen without panels and docks), physical.
struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale = 1.0;
  PhysicalPosition work_position;
  PhysicalSize work_size;
};

using commands::Invocation;
using commands::Responder;

class App;

// A handle to a shell window. Operations may be called from any thread: they
// run on the main thread (actions are posted, queries wait for the answer).
class Window {
 public:
  struct Impl;
  explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  const std::string& label() const;
  Result<void> show() const;
  Result<void> hide() const;
  Result<void> set_focus() const;
  Result<void> center() const;
  // Logical pixels (points): the toolkit's own units.
  Result<void> set_position(int x, int y) const;
  Result<void> set_size(int width, int height) const;
  Result<void> set_logical_position(double x, double y) const;
  Result<void> set_logical_size(double width, double height) const;
  // Physical pixels, divided by the window's scale factor.
  Result<void> set_physical_position(int x, int y) const;
  Result<void> set_physical_size(int width, int height) const;
  Result<void> set_always_on_top(bool on_top) const;
  Result<void> start_dragging() const;
  // Asks the window to close, as its close button does: the close listeners
  // run, then the window goes.
  Result<void> close() const;
  // Clicks pass through the window to whatever lies below (true) or reach it.
  Result<void> set_ignore_cursor_events(bool ignore) const;
  bool is_visible() const;
  bool is_focused() const;
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
  };
  // Logical position and size with the scale; zeros for a closed window.
  Geometry geometry() const;
  // The same in physical pixels; a closed window answers "window '{}' not found".
  Result<double> scale_factor() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> outer_size() const;
  Result<PhysicalSize> inner_size() const;
  // The monitor that holds the window; none when the display has none.
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  // Every monitor of the window's display, and the one that holds a point
  // (physical pixels; none when no monitor does).
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const;
  // The pointer on the window's screen, physical pixels.
  Result<PhysicalPosition> cursor_position() const;
  // "dark" when the desktop's GTK theme is a dark one (or prefers dark), else "light".
  Result<std::string> theme() const;
  struct State {
    bool maximized = false, minimized = false, fullscreen = false;
  };
  // As the window manager last told; all false for a window never shown.
  Result<State> state() const;
  // Maximises or restores a window whose options let it resize and maximise
  // (a double click on a drag region); others stay as they are.
  Result<void> toggle_maximize() const;
  std::string title() const;
  const config::WindowOptions& options() const;

  // Focus gained or lost; called on the main thread.
  void on_focus_changed(std::function<void(const Window&, bool focused)> listener) const;
  // A close request (the close button, the window manager, close()); called
  // on the main thread before the window goes. Registered from any thread.
  void on_close_requested(std::function<void(const Window&)> listener) const;

  // The toolkit's window object (a GtkWindow* here), for the platform layer.
  void* native_handle() const;

  Impl& impl() const { return *impl_; }
  bool operator==(const Window& other) const { return impl_ == other.impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// A shell plugin. Plugins initialise in registration order while the app is
// built; a plugin may answer the shell operations of its area
// ("plugin:<area>|<operation>") once the permission set allowed them.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view area() const { return name(); }
  virtual Result<void> init(App&) { return {}; }
  virtual bool handle(App&, std::string_view operation, const Invocation&, Responder&) { return false; }
  // Called when the event loop ends normally.
  virtual void on_exit(App&) {}
};

enum class RunEvent { Ready, Reopen, ExitRequested, Exit };

using InvokeHandler = std::function<void(App&, Invocation, Responder)>;
using SetupHook = std::function<Result<void>(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;
using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

struct LaunchOptions {
  std::vector<std::string> args;  // argv, program name first
  bool automation = false;        // started by WebKitWebDriver
  // Claim the app's name on the session bus (off only for in-process tests,
  // which may run several shells side by side).
  bool unique = true;
};

class App {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();

  const config::AppContext& context() const;
  Runtime& runtime() const;
  const LaunchOptions& launch() const;
  const std::filesystem::path& data_dir() const;  // databases, stores, web data
  const std::filesystem::path& log_dir() const;

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  Result<Window> create_window(const config::WindowOptions& options);
  // Builds a window hidden, its page loading at once, and keeps it aside:
  // no lookup, list or event sees it, until create_window asks for the same
  // label and takes it as it stands (its page loaded or on its way) instead
  // of building one then. Its page's opened call (kWindowOpenedCall) waits
  // until that moment. A label in use or already prepared is left alone.
  Result<void> prepare_window(const config::WindowOptions& options);

  // Pushes an event to the pages of its target that listen to it, and to
  // native listeners. Safe from any thread; never throws (a failure is logged).
  void emit(std::string_view event, const Json& payload, EventTarget target = EventTarget::all()) noexcept;
  // The same for a payload already written as JSON text: the pages get
  // exactly the bytes emit gives for its value, without a document or a
  // second serialisation; native listeners hear the value it spells.
  void emit_text(std::string_view event, commands::EventText payload, EventTarget target = EventTarget::all()) noexcept;
  // Lets the pieces of `event` that wait for a slow page merge by `rule`
  // (page_events.h); an event without a rule reaches pages as emitted.
  void coalesce(std::string event, CoalescingRule rule);
  using ListenerId = std::uint64_t;
  ListenerId listen(std::string event, std::function<void(const Json& payload)> handler);
  void unlisten(ListenerId id);

  // X11 has no application hide: hides every visible window of ours and
  // remembers which; show brings back exactly those (a window hidden before
  // stays hidden). The first failure is answered after trying them all.
  Result<void> hide_application() const;
  Result<void> show_application() const;

  bool on_main_thread() const;
  // Runs fn on the main thread later; false when the loop is gone.
  bool post_to_main(std::function<void()> fn) const;
  // Runs fn on the main thread and waits at most `timeout` for it to start
  // (once started, for its end). Nothing when it did not start in time: it
  // then never runs, and fn (with whatever it refers to) is destroyed before
  // this returns. An exception of fn is rethrown here.
  template <class F>
  auto call_on_main(F fn, std::chrono::milliseconds timeout) const -> std::optional<decltype(fn())>;

  // The shared state objects, registered by the setup hook.
  StateRegistry& state() const;

  // The pictures pages made (the image area), and how image files are
  // decoded (Builder::image_decoder).
  ImageResources& image_resources() const;
  const ImageDecoder& image_decoder() const;

  // Adds a plugin once the app runs (main thread, before commands are served).
  Result<void> add_plugin(std::unique_ptr<Plugin> plugin);

  template <class P>
  P* plugin() const {
    return static_cast<P*>(find_plugin(typeid(P)));
  }

  // Ends the process now with this status (exit_process_now below).
  [[noreturn]] void exit_now(int status) const;
  // Ends the event loop normally (stores are written), then exits with status.
  void exit(int status) const;
  // Ends the loop normally and starts the program again from the
  // executable's path as it was at start (so an updated copy there runs).
  void restart() const;
  // That path; empty when the system would not say.
  const std::filesystem::path& executable_path() const;

  // Makes this process the running instance, or hands this launch over to
  // the running one (its SingleInstancePlugin hears of it) and ends this
  // process with status 0.
  void claim_single_instance() const;

  Impl& impl() const { return *impl_; }

 private:
  Plugin* find_plugin(std::type_index type) const;
  std::unique_ptr<Impl> impl_;
};

template <class F>
auto App::call_on_main(F fn, std::chrono::milliseconds timeout) const -> std::optional<decltype(fn())> {
  if (on_main_thread()) return fn();
  return call_through([this](std::function<void()> task) { return post_to_main(std::move(task)); }, std::move(fn),
                      timeout);
}

// Assembles the application: plugins in order, the setup hook, the command
// dispatcher, then builds it and runs the event loop.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_second_instance(SecondInstanceHandler handler);
  // How pages' image files are decoded; without one, pages can only make
  // pictures from pixels.
  Builder& image_decoder(ImageDecoder decoder);

  // Builds and runs; returns the loop's exit status. A second launch hands
  // itself to the running instance and returns 0 before any window exists.
  // Fatal start-up errors are written to standard error and end the process
  // with status 101.
  int run(config::AppContext context, RunEventHandler on_event, LaunchOptions launch);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The one immediate way out of the process ("quit", a closed sign-in
// window...): the exit hooks run in the order they were added, log lines are
// flushed, nothing else is cleaned up.
[[noreturn]] void exit_process_now(int status);
// Work that must happen however the process ends at once (child processes
// to stop). A hook that throws is logged and the next one runs.
void add_exit_hook(std::function<void()> hook);

// Fatal start-up error: the message on standard error, exit status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace kiru::shell
