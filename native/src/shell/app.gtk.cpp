// The GTK 3 / WebKitGTK backend of the shell: the application object and its
// event loop, windows with their web views, the app:// scheme serving the
// embedded assets, the script-message bridge and WebDriver automation.

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "shell/assets/asset_resolver.h"
#include "shell/assets/embedded_assets.h"
#include "core/logging/log.h"
#include "core/runtime/runtime.h"
#include "shell/bridge_script.h"
#include "shell/core_areas.h"
#include "shell/ipc_router.h"
#include "shell/plugins.h"
#include "shell/shell.h"
#include "shell/platform/paths.h"

namespace kiru::shell {

namespace {
// The same name must reach three places: the handler registration, the detail of the signal
// connected in build_window, and the boot object the page script reads. A mismatch would leave
// page calls without a receiver.
constexpr const char* kMessageHandler = "kiru";

// Each of the 32 draws picks one hex digit, so a key carries 4 bits per character and 128 bits in
// all.
std::string random_key() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> hex(0, 15);
  std::string key;
  for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[hex(rd)];
  return key;
}

// A JSON text as a JavaScript string literal (the JSON of a string is one).
std::string js_string(const std::string& text) { return Json(text).dump(); }

// Full URLs, about: and data: addresses pass through unchanged; the rest is taken as a path under
// the app origin. "index.html" and "/index.html" both end as the origin plus "/index.html", and an
// empty url becomes the origin plus "/".
std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos || url.starts_with("about:") || url.starts_with("data:")) return url;
  std::string path = url.starts_with("/") ? url : "/" + url;
  return std::string(kAppOrigin) + path;
}

config::OriginKind origin_of(const char* uri) {
  std::string_view u = uri ? uri : "";
  // The slash closes the origin, so an address whose host merely begins with the same letters does
  // not match. A null uri is read as empty text and so counts as Remote.
  std::string prefix = std::string(kAppOrigin) + "/";
  return u.starts_with(prefix) ? config::OriginKind::Local : config::OriginKind::Remote;
}
}  // namespace

// ---------------------------------------------------------------------------
// Window

struct Window::Impl {
  // Plain back pointer: the App owns the map that holds this object.
  App* app = nullptr;
  std::string label;
  config::WindowOptions options;
  // Both widget pointers become null in on_destroy, so code on the main thread has to check
  // `destroyed` before using them.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Made once per window and kept across page loads; on_script_message compares it with the key
  // sent in each call.
  std::string invoke_key = random_key();
  // The number counts listen calls per event, so two listeners in one page need two unlisten calls
  // before the event stops being sent.
  std::map<std::string, int> listened;  // events this page listens to (main thread only)
  std::vector<std::function<void(const Window&, bool)>> focus_listeners;
  // Set on the main thread when GTK destroys the window. Window handles may outlive the widget,
  // which is why calls test this first.
  bool destroyed = false;
};

namespace {
// Runs an action on the main thread: at once there, else posted.
Result<void> on_main(const Window::Impl& w, std::function<void(Window::Impl&)> action) {
  auto self = const_cast<Window::Impl*>(&w);
  // The flag is tested again when the action runs, because a posted action may come up after the
  // window has been destroyed; it is then dropped silently.
  auto run = [self, action = std::move(action)] {
    if (!self->destroyed) action(*self);
  };
  if (w.destroyed) return error(fmt::format("window '{}' not found", w.label));
  if (w.app->on_main_thread()) {
    run();
    return {};
  }
  // Success on this path means only that the action was queued. The caller learns neither when it
  // runs nor whether the window still existed by then.
  if (!w.app->post_to_main(run)) return error("event loop is gone");
  return {};
}

// Reads a value that GTK may give out only on the main thread. The caller waits up to two seconds,
// and a destroyed window or a missing answer both give the fallback, so callers can't tell a real
// "false" from no answer.
template <class T>
T query_main(const Window::Impl& w, std::function<T(const Window::Impl&)> query, T fallback) {
  if (w.destroyed) return fallback;
  auto answer = w.app->call_on_main([&w, query, fallback] { return w.destroyed ? fallback : query(w); },
                                    std::chrono::milliseconds(2000));
  return answer.value_or(fallback);
}
}  // namespace

const std::string& Window::label() const { return impl_->label; }
const config::WindowOptions& Window::options() const { return impl_->options; }
// The pointer is borrowed from GTK and becomes invalid once the window is destroyed.
void* Window::native_handle() const { return impl_->destroyed ? nullptr : impl_->window; }

Result<void> Window::show() const {
  return on_main(*impl_, [](Impl& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
Result<void> Window::hide() const {
  return on_main(*impl_, [](Impl& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
Result<void> Window::set_focus() const {
  return on_main(*impl_, [](Impl& w) { gtk_window_present(w.window); });
}
Result<void> Window::close() const {
  // Destroying the widget emits "destroy", and on_destroy then marks the window dead and takes it
  // out of the app's map. The page is not asked first.
  return on_main(*impl_, [](Impl& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
}
Result<void> Window::center() const {
  return on_main(*impl_, [](Impl& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    // A window not yet realized has no GdkWindow and so no monitor of its own; the primary monitor
    // stands in, then the first one, and with no monitor at all the window stays where it is.
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width, height;
    gtk_window_get_size(w.window, &width, &height);
    // Centres within the work area, which leaves out panels. With an area at (0, 30) of 1920x1050
    // and a window of 800x600, x is 0 + 560 and y is 30 + 225, so the window goes to (560, 255).
    gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}
Result<void> Window::set_position(int x, int y) const {
  return on_main(*impl_, [x, y](Impl& w) { gtk_window_move(w.window, x, y); });
}
Result<void> Window::set_size(int width, int height) const {
  return on_main(*impl_, [width, height](Impl& w) {
    // A window that is not resizable keeps its size request in step.
    if (!gtk_window_get_resizable(w.window)) gtk_widget_set_size_request(GTK_WIDGET(w.window), width, height);
    gtk_window_resize(w.window, width, height);
  });
}
Result<void> Window::start_dragging() const {
  return on_main(*impl_, [](Impl& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    // The window manager wants the pointer's place in root coordinates to begin the drag. Without
    // a seat it stays (0, 0).
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    // Button 1 is passed because the drag is taken to start from a held left button. No GDK event
    // is at hand here, hence GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  });
}
Result<void> Window::set_ignore_cursor_events(bool ignore) const {
  return on_main(*impl_, [ignore](Impl& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    // The input shape belongs to the GdkWindow, which exists only after realizing, so a window
    // that has not been shown yet is realized first.
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return;
    if (ignore) {
      // An empty input shape: the X server sends the window no pointer events.
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      // A null region removes the custom shape, and the whole window takes pointer events again.
      gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
    }
  });
}
bool Window::is_visible() const {
  return query_main<bool>(*impl_, [](const Impl& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0; }, false);
}
bool Window::is_focused() const {
  return query_main<bool>(*impl_, [](const Impl& w) { return gtk_window_is_active(w.window) != 0; }, false);
}
std::string Window::title() const {
  return query_main<std::string>(*impl_, [](const Impl& w) {
    // GTK answers null for a window without a title, and a std::string can't be built from null.
    const char* t = gtk_window_get_title(w.window);
    return std::string(t ? t : "");
  }, std::string());
}
Window::Geometry Window::geometry() const {
  return query_main<Geometry>(*impl_, [](const Impl& w) {
    Geometry g;
    gtk_window_get_position(w.window, &g.x, &g.y);
    gtk_window_get_size(w.window, &g.width, &g.height);
    // GTK 3 gives whole-number scale factors, so a fractional desktop scale does not show up here.
    g.scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    return g;
  }, Geometry{});
}
void Window::on_focus_changed(std::function<void(const Window&, bool)> listener) const {
  (void)on_main(*impl_, [listener = std::move(listener)](Impl& w) { w.focus_listeners.push_back(listener); });
}

// ---------------------------------------------------------------------------
// App

struct App::Impl {
  config::AppContext context;
  LaunchOptions launch;
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  // Taken when this object is built, so the thread that calls Builder::run becomes the main thread
  // for all later checks.
  std::thread::id main_thread = std::this_thread::get_id();

  // Order matters: plugins are initialised, searched, asked to handle calls and told of the exit
  // in list order.
  std::vector<std::unique_ptr<Plugin>> plugins;
  WindowArea window_area;
  AppArea app_area;
  InvokeHandler invoke_handler;
  SetupHook setup;
  RunEventHandler on_event;

  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Atomic because post_to_main may read it from any thread while Builder::run clears it after the
  // loop ends.
  std::atomic<bool> loop_alive{true};
  // Guards against a second set-up: on_command_line runs on_ready only while this is false, and
  // on_activate ignores requests until it is true.
  bool ready = false;
  int exit_status = 0;
  bool restart_requested = false;

  // Guards `windows`, since lookups come from any thread while insertions and removals happen on
  // the main thread.
  mutable std::mutex windows_mutex;
  // The map's share keeps a window's state alive while GTK signal handlers hold raw pointers to
  // it. std::less<> lets get_window look up a string_view without making a string.
  std::map<std::string, std::shared_ptr<Window::Impl>, std::less<>> windows;

  std::mutex listeners_mutex;
  // Ids only count up, so an old id can't remove a newer listener.
  std::uint64_t next_listener = 1;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> native_listeners;

  std::unique_ptr<IpcRouter> router;
  mutable StateRegistry state;
  bool automation_main_taken = false;
  int automation_windows = 0;
  // GLib callbacks that receive the Impl as their data reach the App through this pointer.
  App* self = nullptr;
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }
App::~App() = default;

const config::AppContext& App::context() const { return impl_->context; }
Runtime& App::runtime() const { return *impl_->runtime; }
const LaunchOptions& App::launch() const { return impl_->launch; }
const std::filesystem::path& App::data_dir() const { return impl_->data_dir; }
const std::filesystem::path& App::log_dir() const { return impl_->log_dir; }
StateRegistry& App::state() const { return impl_->state; }

// The plugin joins the list only after init succeeds, so during its own init find_plugin does not
// see it, and a failed one is discarded. Plugins given to the Builder differ: they are all in the
// list before the first init runs.
Result<void> App::add_plugin(std::unique_ptr<Plugin> plugin) {
  if (auto done = plugin->init(*this); !done) return done;
  impl_->plugins.push_back(std::move(plugin));
  return {};
}
bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

// Compares the exact runtime type, so asking for a base class does not find a derived plugin. With
// two of the same type the first one wins.
Plugin* App::find_plugin(std::type_index type) const {
  for (auto& p : impl_->plugins)
    if (std::type_index(typeid(*p)) == type) return p.get();
  return nullptr;
}

bool App::post_to_main(std::function<void()> fn) const {
  // False tells the caller that the function was dropped because the loop has ended.
  if (!impl_->loop_alive) return false;
  // GLib carries one plain pointer, so the function is boxed on the heap. The destroy callback
  // frees it after its single run, and also if the source is removed without running.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

std::optional<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  // The returned Window shares ownership of the state, so it stays usable as an object after the
  // real window is gone; its calls then fail or give fallbacks.
  return Window(it->second);
}

// A snapshot in label order. Callers walk it without holding the lock, so entries may be destroyed
// meanwhile.
std::vector<Window> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> out;
  for (auto& [label, w] : impl_->windows) out.emplace_back(w);
  return out;
}

App::ListenerId App::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  auto id = impl_->next_listener++;
  impl_->native_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

// An unknown id is ignored. An emit that has already copied the handler may still call it once
// after this returns.
void App::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->native_listeners.erase(id);
}

void App::emit(std::string_view event, const Json& payload, EventTarget target) {
  // Matching handlers are copied out and called after the lock is released. A handler that itself
  // calls listen, unlisten or emit would otherwise lock the same mutex twice.
  std::vector<std::function<void(const Json&)>> native;
  {
    std::lock_guard lock(impl_->listeners_mutex);
    for (auto& [id, entry] : impl_->native_listeners)
      if (entry.first == event) native.push_back(entry.second);
  }
  // Native handlers run on the calling thread, before any page is reached, and hear the event
  // whatever its target is; the target narrows down windows only.
  for (auto& handler : native) handler(payload);

  // Serialized before the thread change, because the payload reference and the event view may be
  // gone when a posted delivery runs.
  std::string message = Json{{"event", event}, {"payload", payload}}.dump();
  std::string name(event);
  auto deliver = [this, name, target, message] {
    // The left side of && skips pages where the bridge is absent. The message is encoded twice:
    // once as JSON, and again as a string literal that the script can carry unharmed.
    std::string script = "window.__KIRU_IPC_DISPATCH__&&window.__KIRU_IPC_DISPATCH__(" + js_string(message) + ")";
    for (const auto& window : windows()) {
      auto& w = window.impl();
      if (w.destroyed || (target.label && *target.label != w.label)) continue;
      // `listened` belongs to the main thread, which is one reason delivery runs there. Pages that
      // did not ask for the event cost no script call.
      if (!w.listened.contains(name)) continue;
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  };
  if (on_main_thread()) deliver();
  else post_to_main(deliver);
}

// _Exit runs no destructors and no atexit handlers, so log and stdout buffers are flushed by hand
// first. Threads still running are simply cut off.
void App::exit_now(int status) const {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::_Exit(status);
}

void App::exit(int status) const {
  // Stored before the quit is posted, because g_application_quit takes no status; Builder::run
  // picks it up when the loop returns 0.
  impl_->exit_status = status;
  post_to_main([this] { g_application_quit(G_APPLICATION(impl_->gtk_app)); });
}

void App::restart() const {
  // The flag must be set before exit is called: once the loop has ended, Builder::run reads it and
  // replaces the process with a fresh one.
  impl_->restart_requested = true;
  exit(0);
}

// ---------------------------------------------------------------------------
// Windows and their pages

namespace {

void handle_event_area(App& app, Window::Impl& w, std::string_view op, const Invocation& call, Responder& reply) {
  auto event = call.args.value("event", std::string());
  if (op == "listen" || op == "unlisten") {
    if (event.empty()) return reply.reject("missing event name");
    // Two listens on "x" bring the count to 2, the first unlisten leaves 1, and the second erases
    // the entry. Unlistening an event that was never listened to still resolves.
    if (op == "listen") ++w.listened[event];
    else if (auto it = w.listened.find(event); it != w.listened.end() && --it->second <= 0) w.listened.erase(it);
    return reply.resolve(nullptr);
  }
  // A missing payload is sent as null.
  Json payload = call.args.contains("payload") ? call.args["payload"] : Json();
  if (event.empty()) return reply.reject("missing event name");
  if (op == "emit") {
    app.emit(event, payload, EventTarget::all());
  } else {
    auto target = call.args.value("target", std::string());
    if (target.empty()) return reply.reject("missing target window");
    // A label that matches no window is no error: the call resolves, and only native listeners
    // hear the event.
    app.emit(event, payload, EventTarget::window(target));
  }
  reply.resolve(nullptr);
}

// A page call: parse, check where it comes from, route.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  App& app = *w->app;
  auto& impl = app.impl();

  JSCContext* js_context = jsc_value_get_context(value);
  // The answer may come long after this handler returns, so the context and the reply are both
  // held here and released in settle. The responder must therefore be answered exactly once.
  g_object_ref(js_context);
  webkit_script_message_reply_ref(reply);
  Responder responder([&app, reply, js_context](Result<Json> result) {
    auto settle = [reply, js_context, result = std::move(result)] {
      if (result) {
        // The result travels as JSON text in a JavaScript string, not as a ready-made object.
        std::string text = result->dump();
        JSCValue* answer = jsc_value_new_string(js_context, text.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js_context);
    };
    // Command handlers may answer from worker threads, while WebKit and JSC objects are to be
    // touched on the main thread only.
    if (app.on_main_thread()) settle();
    else app.post_to_main(settle);
  });

  // Stays null for a message that is not a string. A parse failure gives a discarded value instead
  // of an exception, so the is_object test below catches both cases.
  Json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("invalid bridge message");
    return TRUE;
  }
  Invocation call;
  call.command = message["cmd"].get<std::string>();
  // The label comes from the window that received the message, so a page can't speak under another
  // window's name.
  call.window_label = w->label;
  if (auto it = message.find("args"); it != message.end() && it->is_object()) call.args = *it;

  // Only the top frame of a page of our origin, which alone got this
  // window's key with the bridge, counts as the app.
  auto origin = origin_of(webkit_web_view_get_uri(w->view));
  // The view's address is that of the top frame, so a subframe would look local by address alone.
  // A message without a key reads as empty text, differs from the 32-digit key and is lowered to
  // Remote.
  if (message.value("key", std::string()) != w->invoke_key) origin = config::OriginKind::Remote;

  // The event area needs this page's listener set, so it is answered here.
  if (auto op = parse_shell_operation(call.command); op && op->area == "event" && origin == config::OriginKind::Local &&
                                                     impl.context.permissions().allows(call.command, origin, w->label)) {
    // The router is bypassed here, so the condition above does the permission check itself.
    handle_event_area(app, *w, op->operation, call, responder);
    return TRUE;
  }
  // Event calls that failed the test above also land here, so refusals come from the router like
  // those of any other area.
  impl.router->route(origin, std::move(call), std::move(responder));
  return TRUE;
}

// Commit is the moment the old page is replaced. During the earlier load stages it still runs and
// may still be owed its events.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts with no listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window::Impl*>(data)->listened.clear();
}

gboolean on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (auto window = w->app->get_window(w->label)) {
    // Copied because a listener may call on_focus_changed on this thread, which appends to the
    // vector at once and could move its storage during the loop. `window` also holds the state
    // alive meanwhile.
    auto listeners = w->focus_listeners;
    for (auto& l : listeners) l(*window, event->in != 0);
  }
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // Set first, so any call made while the window is being taken down is already refused.
  w->destroyed = true;
  auto& impl = w->app->impl();
  std::shared_ptr<Window::Impl> keep;
  {
    std::lock_guard lock(impl.windows_mutex);
    auto it = impl.windows.find(w->label);
    // The entry is removed only if it is this very window. From here on the label is free for a
    // new one.
    if (it != impl.windows.end() && it->second.get() == w) {
      keep = it->second;  // lives until this handler returns
      impl.windows.erase(it);
    }
  }
  w->window = nullptr;
  w->view = nullptr;
  // The empty action carries the last reference the map gave up, so the state is freed on a later
  // turn of the loop, after GTK has finished the destroy that is now running.
  if (keep) w->app->post_to_main([keep] {});
}

// The app:// scheme: every request is answered from the embedded assets.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  assets::AssetRequest asset_request{path ? path : "", std::string(kAppOrigin)};
  auto response = assets::resolve_asset(*impl.context.assets, asset_request);

  // Read before the move below, which leaves the response body empty.
  auto size = response.body.size();
  auto* buffer = new std::vector<std::uint8_t>(std::move(response.body));
  // The bytes point straight into the boxed vector without a copy; the vector is deleted when the
  // last reference to them drops.
  GBytes* bytes = g_bytes_new_with_free_func(buffer->data(), size,
                                             [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, buffer);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes over the headers, so they are not released here, unlike the three objects
  // below.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Result<Window> build_window(App& app, const config::WindowOptions& options) {
  auto& impl = app.impl();
  if (!app.on_main_thread()) {
    // Calls from another thread run this same function on the main thread and wait up to five
    // seconds for the outcome.
    auto made = app.call_on_main([&] { return build_window(app, options); }, std::chrono::milliseconds(5000));
    if (!made) return error("event loop did not answer");
    return std::move(*made);
  }
  if (options.label.empty()) return error("a window needs a label");
  // This check and the insertion near the end both happen on the main thread, so no other window
  // can take the label in between.
  if (app.get_window(options.label)) return error(fmt::format("a window with label `{}` already exists", options.label));

  auto w = std::make_shared<Window::Impl>();
  w->app = &app;
  w->label = options.label;
  w->options = options;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Put in front of the bridge script, so the constant exists when that code runs. Doubled braces
  // are literal ones for fmt; a window "main" gets {label: "main", key: "...", handler: "kiru"}.
  std::string boot = fmt::format("const __KIRU_BOOT__ = {{label: {}, key: {}, handler: {}}};\n", js_string(w->label),
                                 js_string(w->invoke_key), js_string(kMessageHandler));
  std::string script = boot + std::string(kBridgeScript);
  std::string origin_pattern = std::string(kAppOrigin) + "/*";
  // The null-ended list limits the bridge script, and with it the key, to pages under the app
  // origin.
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Added after the bridge and without an allow list, so it runs at document start on whatever
  // page the window loads, also outside the app origin.
  if (options.init_script) {
    WebKitUserScript* init = webkit_user_script_new(options.init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, init);
    webkit_user_script_unref(init);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  // The raw pointer stays valid because the shared state is kept by the windows map until after
  // the widget is destroyed.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), w.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !options.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new instead of later setters.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         impl.launch.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references from here on.
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  // The page (or a WebDriver session) asked to close its view: the window goes with it.
  g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* impl = static_cast<Window::Impl*>(data);
                     // The test keeps a close signal that arrives after the window has gone from
                     // destroying it twice.
                     if (!impl->destroyed && impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
                   }), w.get());

  GtkWidget* window = gtk_application_window_new(impl.gtk_app);
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, options.title.c_str());
  gtk_window_set_default_size(w->window, static_cast<int>(options.width), static_cast<int>(options.height));
  // GTK sizes a window that can't be resized by its size request and not by its default size, so
  // the size is given again as a request.
  if (!options.resizable)
    gtk_widget_set_size_request(window, static_cast<int>(options.width), static_cast<int>(options.height));
  gtk_window_set_resizable(w->window, options.resizable);
  gtk_window_set_decorated(w->window, options.decorations);
  gtk_window_set_deletable(w->window, options.closable);
  gtk_window_set_keep_above(w->window, options.always_on_top);
  gtk_window_set_keep_below(w->window, options.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w->window, options.skip_taskbar);
  gtk_window_set_accept_focus(w->window, options.focusable);
  gtk_window_set_focus_on_map(w->window, options.focus);
  if (options.visible_on_all_workspaces) gtk_window_stick(w->window);
  // One bound is enough; the other becomes 0, which means no limit. A min_width of 400 alone gives
  // 400x0.
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options.min_width.value_or(0));
    hints.min_height = static_cast<int>(options.min_height.value_or(0));
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // An explicit position needs both coordinates and wins over centring; with just one of them
  // given, `center` decides.
  if (options.x && options.y) gtk_window_move(w->window, static_cast<int>(*options.x), static_cast<int>(*options.y));
  else if (options.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (options.parent)
    if (auto parent = app.get_window(*options.parent)) gtk_window_set_transient_for(w->window, parent->impl().window);
  if (options.transparent) {
    // The visual has to be set before the window is realized. Without an alpha-capable visual the
    // default one stays, and the clear colours have nothing to show through.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (options.background_color) {
    auto c = *options.background_color;
    // GDK colours run from 0 to 1, so a channel of 255 becomes 1.0 and 51 becomes 0.2.
    GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w->view, &color);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  // The view is shown even if the window starts hidden; a later show() on the window then brings
  // up both.
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_event), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_event), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());

  {
    std::lock_guard lock(impl.windows_mutex);
    // Registered before the page starts loading, so the page's first calls already find the window
    // by its label.
    impl.windows.emplace(w->label, w);
  }
  webkit_web_view_load_uri(w->view, page_url(options.url).c_str());
  if (options.visible) gtk_widget_show(window);
  return Window(w);
}

// WebDriver: the driver starts us with --automation; its session gets our
// identity and drives the main window. A window the session asks for later
// ("new window") is one more window of the app at its entry page.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  auto main = impl.self->get_window(kMainWindow);
  // The first request of a session gets the existing main window. Later ones, or a first one with
  // no main window, get "automation-1", "automation-2" and so on.
  if (main && !impl.automation_main_taken) {
    impl.automation_main_taken = true;
    return main->impl().view;
  }
  config::WindowOptions options;
  options.label = fmt::format("automation-{}", ++impl.automation_windows);
  auto made = impl.self->create_window(options);
  // A null view tells WebKit that no window could be made.
  return made ? made->impl().view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl.context.config.identity.product_name.c_str());
  auto v = impl.context.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

void create_web_context(App::Impl& impl) {
  auto web_data = impl.data_dir / "webdata";
  auto cache = impl.data_dir / "webcache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Every window's view is built with this one context, so it has to exist before on_ready creates
  // the configured windows.
  impl.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The Impl pointer reaches on_scheme_request with each request, so the Impl must outlive the
  // context's use.
  webkit_web_context_register_uri_scheme(impl.web_context, std::string(kAppScheme).c_str(), on_scheme_request, &impl,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Not registered as "local": WebKit then keeps BroadcastChannel messages
  // from reaching the app's other windows.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (impl.launch.automation) {
    webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
    g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
}

std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // Copied into strings because the array belongs to this function and is freed on the next line.
  // The program name stays as the first element.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// The loop is ready: create the configured windows, run the setup hook.
void on_ready(App& app) {
  auto& impl = app.impl();
  // Set before any window is made, so a further command line arriving during set-up can't start it
  // again.
  impl.ready = true;
  // Without this hold GTK would end the loop when the last window closes. The app now runs until
  // something quits it.
  g_application_hold(G_APPLICATION(impl.gtk_app));
  for (const auto& configured : impl.context.config.windows) {
    if (!configured.create) continue;
    if (auto made = build_window(app, configured); !made) fatal(fmt::format("Failed to setup app: {}", made.error()));
  }
  // Runs after the configured windows exist, so the hook can look them up. The Ready event follows
  // once the hook has succeeded.
  if (impl.setup) {
    if (auto done = impl.setup(app); !done)
      fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}", done.error()));
  }
  if (impl.on_event) impl.on_event(app, RunEvent::Ready);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  App& app = *static_cast<App*>(data);
  auto& impl = app.impl();
  // This runs in the first instance even for a later launch, whose arguments are passed to the
  // guard. The return value becomes that launch's exit status.
  if (g_application_command_line_get_is_remote(command_line)) {
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (auto* guard = app.plugin<SingleInstancePlugin>())
      guard->second_instance(app, command_line_args(command_line), cwd ? cwd : "");
    return 0;
  }
  if (!impl.ready) on_ready(app);
  return 0;
}

// A desktop launcher or the session asking the running app to come forward.
void on_activate(GApplication*, gpointer data) {
  App& app = *static_cast<App*>(data);
  if (app.impl().ready && app.impl().on_event) app.impl().on_event(app, RunEvent::Reopen);
}

}  // namespace

Result<Window> App::create_window(const config::WindowOptions& options) { return build_window(*this, options); }

void App::claim_single_instance() const {
  GError* err = nullptr;
  GApplication* gapp = G_APPLICATION(impl_->gtk_app);
  // Registering early settles which process is the primary one before the loop runs;
  // g_application_run would otherwise do it later.
  if (!g_application_register(gapp, nullptr, &err)) {
    // No session bus: run on, unguarded.
    kiru::log::target()->warn("single instance unavailable: {}", err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return;
  }
  if (!g_application_get_is_remote(gapp)) return;
  // Another instance runs: hand it this launch and end here, before any window.
  std::vector<char*> argv;
  for (const auto& a : impl_->launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // On a remote instance this sends the command line to the primary one and returns its status.
  // The argument count leaves out the closing null: two arguments make a vector of 3 and a count
  // of 2.
  int status = g_application_run(gapp, static_cast<int>(argv.size()) - 1, argv.data());
  exit_now(status);
}

// ---------------------------------------------------------------------------
// Builder

struct Builder::State {
  // Builder::run moves everything out of this state, so a builder serves for one run.
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  InvokeHandler invoke_handler;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  state_->setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_->invoke_handler = std::move(handler);
  return *this;
}
Builder& Builder::on_second_instance(SecondInstanceHandler handler) {
  // The guard takes its place in the list like any other plugin, so it must be added first to be
  // initialised first.
  return plugin(std::make_unique<SingleInstancePlugin>(std::move(handler)));
}

int Builder::run(config::AppContext context, RunEventHandler on_event, LaunchOptions launch) {
  // Must come before GTK opens the display. Window placement here relies on X11, since Wayland
  // lets no client move its own windows.
  gdk_set_allowed_backends("x11");

  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->launch = std::move(launch);
  impl->data_dir = platform::app_data_dir(impl->context.config.identity.identifier);
  impl->log_dir = platform::app_log_dir(impl->context.config.identity.identifier);
  impl->plugins = std::move(state_->plugins);
  impl->setup = std::move(state_->setup);
  impl->invoke_handler = std::move(state_->invoke_handler);
  impl->on_event = std::move(on_event);
  std::error_code ec;
  // A directory that already exists is no error, and a failure is ignored at this point.
  std::filesystem::create_directories(impl->data_dir, ec);

  auto app = std::make_unique<App>(std::move(impl));
  App& a = *app;
  auto& i = a.impl();
  i.router = std::make_unique<IpcRouter>(
      i.context.permissions(),
      [&a](ShellOperation op, const Invocation& call, Responder& reply) {
        auto& im = a.impl();
        // Built-in areas come first, so a plugin using the same area name would not be asked.
        // Among plugins the first match decides, and false reports that nobody handled the call.
        if (op.area == im.window_area.area()) return im.window_area.handle(a, op.operation, call, reply);
        if (op.area == im.app_area.area()) return im.app_area.handle(a, op.operation, call, reply);
        for (auto& p : im.plugins)
          if (p->area() == op.area) return p->handle(a, op.operation, call, reply);
        return false;
      },
      [&a](Invocation call, Responder reply) {
        auto& im = a.impl();
        // An app without a handler still answers, so the page's call does not stay pending.
        if (!im.invoke_handler) return reply.reject(commands::command_not_found(call.command));
        im.invoke_handler(a, std::move(call), std::move(reply));
      });

  std::string app_id(i.context.config.identity.identifier);
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // A non-unique instance neither looks for a running one nor becomes remote, so several can run
  // side by side.
  if (!i.launch.unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  i.gtk_app = gtk_application_new(app_id.c_str(), flags);
  g_signal_connect(i.gtk_app, "command-line", G_CALLBACK(on_command_line), &a);
  g_signal_connect(i.gtk_app, "activate", G_CALLBACK(on_activate), &a);

  // Build: plugins initialise in order; the single-instance guard first ends
  // a second launch here.
  for (auto& p : i.plugins) {
    // This happens before GTK is initialised and before any window exists, so a plugin's init
    // can't create widgets yet.
    if (auto done = p->init(a); !done)
      fatal(fmt::format("error while running the application: plugin {} failed to initialize: {}", p->name(),
                        done.error()));
  }
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running the application: cannot open the display");
  create_web_context(i);

  std::vector<char*> argv;
  // These pointers lead into launch.args, which must stay unchanged until the restart below has
  // used them again.
  for (const auto& arg : i.launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(i.gtk_app), static_cast<int>(argv.size()) - 1, argv.data());
  // Cleared before the exit handlers run, so anything they post is refused instead of waiting in a
  // loop that no longer turns.
  i.loop_alive = false;
  if (i.on_event) i.on_event(a, RunEvent::Exit);
  for (auto& p : i.plugins) p->on_exit(a);
  // A failure reported by the loop itself wins. After exit(3) the loop returns 0 and 3 is passed
  // on.
  if (status == 0) status = i.exit_status;
  if (i.restart_requested) {
    // Replacing the process discards stdio buffers, so they are written out first.
    std::fflush(stdout);
    // Returns only on failure, in which case the app ends normally below. The new process gets the
    // same arguments.
    execv("/proc/self/exe", argv.data());
    kiru::log::target()->error("restart failed: {}", std::strerror(errno));
  }
  // Comes after the exit event and the plugins' on_exit, which can therefore still use the
  // runtime.
  i.runtime->shutdown();
  return status;
}

}  // namespace kiru::shell
