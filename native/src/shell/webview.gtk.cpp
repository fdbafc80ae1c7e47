// Web views and the bridge: the shared web context, each window's web view
// with the bridge script and the script-message handler (answered through
// its reply), the page's event area, and events pushed to pages and to
// native listeners.

#include <malloc.h>

#include <random>

#include <fmt/format.h>

#include "core/commands/arguments.h"
#include "core/encoding/utf8.h"
#include "core/logging/log.h"
#include "shell/backend.gtk.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/platform/child_environment.h"
#include "shell/platform/graphics.h"

namespace kiru::shell {

namespace {
constexpr const char* kMessageHandler = "kiru";

// A JSON text as a JavaScript string literal (the JSON of a string is one).
std::string js_string(const std::string& text) { return commands::answer_text(Json(text)); }

config::OriginKind origin_of(const char* uri) {
  std::string_view u = uri ? uri : "";
  std::string prefix = std::string(kAppOrigin) + "/";
  return u.starts_with(prefix) ? config::OriginKind::Local : config::OriginKind::Remote;
}

void handle_event_area(App& app, Window::Impl& w, std::string_view op, const Invocation& call, Responder& reply) {
  const auto args = commands::Payload::json(call.args);
  auto event = commands::read_argument<std::optional<std::string>>(call.command, "event", args);
  if (!event) return reply.reject(event.error());
  if (!*event || (*event)->empty()) return reply.reject("missing event name");
  const std::string& name = **event;
  if (op == "listen" || op == "unlisten") {
    if (op == "listen") w.events.listen(name);
    else w.events.unlisten(name);
    return reply.resolve(nullptr);
  }
  Json payload = call.args.contains("payload") ? call.args["payload"] : Json();
  if (op == "emit") {
    app.emit(name, payload, EventTarget::all());
  } else {
    auto target = commands::read_argument<std::optional<std::string>>(call.command, "target", args);
    if (!target) return reply.reject(target.error());
    if (!*target || (*target)->empty()) return reply.reject("missing target window");
    app.emit(name, payload, EventTarget::window(**target));
  }
  reply.resolve(nullptr);
}

// Hands one answer's text, or its failure, to the page's reply and lets
// the reply go; on the main thread. The text goes in with its length: made
// from a C string, JavaScriptCore first widens the whole text to UTF-16 in a
// scratch buffer, which for a list answer of many megabytes costs more than
// the core's work on it. The bytes keep the moved text alive as long as
// JavaScriptCore holds them.
void return_reply(WebKitScriptMessageReply* reply, JSCContext* js_context, std::optional<std::string> text,
                  const std::string& failure) noexcept {
  if (text) {
    auto* owned = new (std::nothrow) std::string(std::move(*text));
    GBytes* bytes =
        owned ? g_bytes_new_with_free_func(owned->data(), owned->size(),
                                           +[](gpointer data) { delete static_cast<std::string*>(data); }, owned)
              : nullptr;
    JSCValue* answer = bytes ? jsc_value_new_string_from_bytes(js_context, bytes) : nullptr;
    if (bytes) g_bytes_unref(bytes);
    if (answer) {
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
    } else {
      webkit_script_message_reply_return_error_message(reply, "the answer could not be handed to the page");
    }
  } else {
    webkit_script_message_reply_return_error_message(reply, failure.c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(js_context);
}

template <class F>
void on_main(App& app, F settle) {
  if (app.on_main_thread()) settle();
  else (void)app.post_to_main(std::move(settle));  // false once the loop is gone: nothing can be answered then
}

// Settles a page call through its reply on the main thread. The answer's
// text replaces invalid UTF-8; an answer that still cannot be written
// settles the call with an error. An answer already written as text goes
// out as it is.
Responder reply_responder(App& app, WebKitScriptMessageReply* reply, JSCContext* js_context) {
  g_object_ref(js_context);
  webkit_script_message_reply_ref(reply);
  return Responder(
      [&app, reply, js_context](Result<Json> result) {
        on_main(app, [reply, js_context, result = std::move(result)]() noexcept {
          std::optional<std::string> text;
          std::string failure;
          if (result) {
            try {
              text = commands::answer_text(*result);
            } catch (const std::exception& e) {
              failure = fmt::format("the answer could not be written: {}", e.what());
            }
          } else {
            failure = encoding::utf8_lossy(result.error());
          }
          return_reply(reply, js_context, std::move(text), failure);
        });
      },
      [&app, reply, js_context](std::string json) {
        on_main(app, [reply, js_context, text = std::optional<std::string>(std::move(json))]() mutable noexcept {
          return_reply(reply, js_context, std::move(text), std::string());
        });
      });
}

// A page call: read and bound the message, check where it comes from, route.
// Nothing may leave this signal handler as an exception.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) noexcept {
  auto* w = static_cast<Window::Impl*>(data);
  App& app = *w->app;
  try {
    Responder responder = reply_responder(app, reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
      responder.reject(std::string(kBridgeMessageNotText));
      return TRUE;
    }
    Result<BridgeMessage> message = error(std::string(kBridgeMessageNotText));
    {
      char* text = jsc_value_to_string(value);
      message = read_bridge_message(text ? std::string_view(text) : std::string_view(), w->invoke_key);
      g_free(text);
    }
    if (!message) {
      responder.reject(message.error());
      return TRUE;
    }
    Invocation call;
    call.command = std::move(message->command);
    call.window_label = w->label;
    call.args = std::move(message->args);

    // Only the top frame of a page of our origin, which alone got this
    // window's key with the bridge, counts as the app.
    auto origin = origin_of(webkit_web_view_get_uri(w->view));
    if (!message->keyed) origin = config::OriginKind::Remote;

    // Whether this page's window is open yet: answered here, for a window
    // built ahead once it is taken into use (window.gtk.cpp).
    if (call.command == kWindowOpenedCall && origin == config::OriginKind::Local) {
      if (w->prepared) w->opened_waiters.push_back(std::move(responder));
      else responder.resolve(nullptr);
      return TRUE;
    }

    // The event area needs this page's listener set, so it is answered here.
    auto& impl = app.impl();
    if (auto op = parse_shell_operation(call.command); op && op->area == "event" &&
                                                       origin == config::OriginKind::Local &&
                                                       impl.context.permissions().allows(call.command, origin, w->label)) {
      handle_event_area(app, *w, op->operation, call, responder);
      return TRUE;
    }
    impl.router->route(origin, std::move(call), std::move(responder));
  } catch (const std::exception& e) {
    // The responder, dropped unsettled, has answered the page.
    kiru::log::target()->error("bridge call failed: {}", e.what());
  } catch (...) {
    kiru::log::target()->error("bridge call failed");
  }
  return TRUE;
}

std::string composited_script(bool composited) {
  return fmt::format("window.__KIRU_MARK_COMPOSITED__ && window.__KIRU_MARK_COMPOSITED__({});", composited);
}

void tell_composited(Window::Impl& w, bool composited) {
  if (w.destroyed || !w.view) return;
  const std::string script = composited_script(composited);
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // A new document starts with no listeners and no pictures.
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->events.reset();
    w->app->impl().images.drop_owner(w->label);
  }
  // Its boot script knew the compositor as it was when the view was made.
  if (event == WEBKIT_LOAD_FINISHED) tell_composited(*w, w->app->impl().composited);
}

// A web process that crashed (or was ended for its memory) leaves its pages
// blank: each is loaded again, unless it went down again within a short
// while of its last reload, where a page that brings its process down would
// only do it again; that one stays blank, and the log says so.
constexpr auto kReloadAgainAfter = std::chrono::seconds(10);

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  guard_callback("web process terminated", [&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->destroyed) return;
    const auto now = std::chrono::steady_clock::now();
    const bool again = w->reloaded_after_crash && now - *w->reloaded_after_crash < kReloadAgainAfter;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    if (again) {
      kiru::log::target()->error("the web process of window {} {} again right after a reload; its page stays blank", w->label, why);
      return;
    }
    kiru::log::target()->error("the web process of window {} {}; its page is loaded again", w->label, why);
    w->reloaded_after_crash = now;
    webkit_web_view_reload(view);
  });
}

void on_composited_changed(GdkScreen* screen, gpointer data) {
  App& app = *static_cast<App*>(data);
  guard_callback("compositor change", [&] {
    const bool composited = gdk_screen_is_composited(screen) != FALSE;
    app.impl().composited = composited;
    kiru::log::target()->info("compositing manager {}", composited ? "running" : "gone");
    for (const auto& window : app.windows()) tell_composited(window.impl(), composited);
  });
}
}  // namespace

void watch_compositor(App& app) {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  // GDK asks X for the owner of the screen's _NET_WM_CM_S<n> selection.
  app.impl().composited = gdk_screen_is_composited(screen) != FALSE;
  auto& impl = app.impl();
  if (impl.compositor_handler) return;
  impl.compositor_screen = screen;
  impl.compositor_handler = g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), &app);
}

std::string random_key() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> hex(0, 15);
  std::string key;
  for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[hex(rd)];
  return key;
}

// Without a graphics device GL is rasterised on the CPU (software GL), and
// WebKit's GPU painting through it made each changed frame wait for that
// rasteriser: its own CPU painter, which it takes when its environment asks,
// paints the same pages in well under the time. Pages are still composited
// through GL. Called before any thread or web process starts (the environment
// is not safe to change later); a value the user set stays. Programs started
// for the user get neither change (platform/child_environment.h).
namespace {

// Whether layers are composited by software GL: decided once, before any
// web view exists, by choose_page_painter.
bool g_compositing_on_cpu = false;

}  // namespace

void choose_page_painter() {
  g_compositing_on_cpu = !platform::has_graphics_device();
  if (g_compositing_on_cpu && !g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"))
    platform::set_for_web_processes("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

// glibc raises its mmap threshold to the size of the largest block freed so
// far. The main window's page is drawn at its monitor's size before it
// shrinks to the bar, and after blocks that large (the compositor's textures)
// are freed, large blocks come from the heap, which keeps what it grew by:
// the bar's web process held about 7 MB more at rest. A fixed threshold
// (glibc's default, 128 KiB) maps each large block on its own and unmaps it
// when freed. The web processes inherit it from this environment, this
// process sets its own; a tunable the user set stays.
void keep_large_blocks_mapped() {
  constexpr std::string_view kTunable = "glibc.malloc.mmap_threshold";
  constexpr int kThreshold = 128 * 1024;
  const char* set = g_getenv("GLIBC_TUNABLES");
  const std::string_view current = set ? set : "";
  if (current.find(kTunable) != std::string_view::npos) return;
  const std::string value = fmt::format("{}{}{}={}", current, current.empty() ? "" : ":", kTunable, kThreshold);
  platform::set_for_web_processes("GLIBC_TUNABLES", value);
  (void)mallopt(M_MMAP_THRESHOLD, kThreshold);
}

namespace {

// Composited by software GL, a scrolled box is cheaper drawn into the page's
// own layer than given layers of its own: each such layer is composited again
// on the CPU on every frame, and a streaming transcript or answer changes one
// every frame. Scrolling such a box then repaints its visible part, which the
// CPU painter does in less time than the rasteriser took for the extra layers
// (measured on the listen window streaming).
void paint_scrolled_boxes_in_page(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "AsyncOverflowScrolling")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// A page that changes on every frame (a streaming transcript or answer) is
// painted without composited layers: software GL composited the whole window
// again on each frame, about two thirds of the listen window's CPU per frame
// and most frames past 16 ms, while painted in one piece only the changed
// parts are drawn. A backdrop filter is not drawn that way: such a box shows
// its translucent background unblurred.
void paint_in_one_piece(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

void create_web_context(App::Impl& impl) {
  auto web_data = impl.data_dir / "webdata";
  auto cache = impl.data_dir / "webcache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  impl.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(impl);
  if (impl.launch.automation) allow_automation(impl);
}

namespace {

// The view whose web process a new window's page joins: its options name a
// window that has one, still open.
WebKitWebView* page_process_to_share(App::Impl& impl, const config::WindowOptions& options) {
  if (options.shares_page_process_with.empty()) return nullptr;
  std::lock_guard lock(impl.windows_mutex);
  auto found = impl.windows.find(options.shares_page_process_with);
  if (found == impl.windows.end() || found->second->destroyed) return nullptr;
  return found->second->view;
}

}  // namespace

void create_web_view(Window::Impl& w) {
  auto& impl = w.app->impl();
  const auto& options = w.options;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A page painted in one piece draws no backdrop filter: its blurred overlays need an opaque backing.
  const bool layers = !(g_compositing_on_cpu && options.streams_text);
  std::string boot =
      fmt::format("const __KIRU_BOOT__ = {{label: {}, key: {}, handler: {}, composited: {}, layers: {}}};\n",
                  js_string(w.label), js_string(w.invoke_key), js_string(kMessageHandler), impl.composited, layers);
  std::string script = boot + std::string(kBridgeScript);
  std::string origin_pattern = std::string(kAppOrigin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  if (options.init_script) {
    WebKitUserScript* init = webkit_user_script_new(options.init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, init);
    webkit_user_script_unref(init);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &w);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !options.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (g_compositing_on_cpu) paint_scrolled_boxes_in_page(settings);
  if (!layers) paint_in_one_piece(settings);

  const gboolean automated = impl.launch.automation ? TRUE : FALSE;
  if (WebKitWebView* sibling = page_process_to_share(impl, options))
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling, "user-content-manager", content,
                                          "settings", settings, "is-controlled-by-automation", automated, nullptr));
  else
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context, "user-content-manager",
                                          content, "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  // The page (or a WebDriver session) asked to close its view: the window goes with it.
  g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* impl = static_cast<Window::Impl*>(data);
                     if (!impl->destroyed && impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
                   }), &w);
}

App::ListenerId App::listen(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  auto id = impl_->next_listener++;
  impl_->native_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->native_listeners.erase(id);
}

void App::coalesce(std::string event, CoalescingRule rule) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->coalescing.insert_or_assign(std::move(event), std::move(rule));
}

namespace {

// Emitters run inside handlers and store locks: a failure here is logged
// and never reaches them.
template <class F>
void guarded_emit(std::string_view event, F emit) noexcept {
  try {
    emit();
  } catch (const std::exception& e) {
    kiru::log::target()->error("emitting {} failed: {}", event, e.what());
  } catch (...) {
    kiru::log::target()->error("emitting {} failed", event);
  }
}

using NativeListener = std::function<void(const Json&)>;

void hear(std::string_view event, const std::vector<NativeListener>& listeners, const Json& payload) {
  for (auto& handler : listeners) {
    try {
      handler(payload);
    } catch (const std::exception& e) {
      kiru::log::target()->error("listener of {} failed: {}", event, e.what());
    }
  }
}

void deliver_next(const Window& window) noexcept;

// A delivery's script has run (or its page went away): the next one goes.
void on_delivered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Window> window(static_cast<Window*>(data));
  GError* failure = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &failure))
    g_object_unref(value);
  if (failure) g_error_free(failure);  // a listener's error stays in the page; what waits still goes
  deliver_next(*window);
}

// Runs what waits for the window's page as one script; on the main thread.
// Only one runs at a time per page: what comes meanwhile waits, merged.
void deliver_next(const Window& window) noexcept {
  guard_callback("event delivery", [&] {
    auto& w = window.impl();
    if (w.destroyed || !w.view) {
      w.events.reset();
      (void)w.events.take();  // nothing waits now: the page counts idle
      return;
    }
    auto script = w.events.take();
    if (!script) return;
    webkit_web_view_evaluate_javascript(w.view, script->c_str(), static_cast<gssize>(script->size()), nullptr,
                                        nullptr, nullptr, on_delivered, new Window(window));
  });
}

// Queues the message for the pages of the target that listen to the event,
// in the order emitted; a page with no delivery running gets one started on
// the main thread. The page hands an addressed event to its listeners for
// any target and to those bound to that label.
void push_to_pages(App& app, std::string_view event, std::string_view payload_json, const EventTarget& target) {
  CoalescingRule rule;
  {
    std::lock_guard lock(app.impl().listeners_mutex);
    if (auto it = app.impl().coalescing.find(event); it != app.impl().coalescing.end()) rule = it->second;
  }
  for (const auto& window : app.windows()) {
    auto& w = window.impl();
    if (w.destroyed || (target.label && !target.anywhere && *target.label != w.label)) continue;
    if (!w.events.add(event, rule, payload_json, target.label)) continue;
    if (app.on_main_thread()) deliver_next(window);
    else (void)app.post_to_main([window] { deliver_next(window); });
  }
}

std::vector<NativeListener> listeners_of(App::Impl& impl, std::string_view event) {
  std::vector<NativeListener> found;
  std::lock_guard lock(impl.listeners_mutex);
  for (auto& [id, entry] : impl.native_listeners)
    if (entry.first == event) found.push_back(entry.second);
  return found;
}

}  // namespace

void App::emit(std::string_view event, const Json& payload, EventTarget target) noexcept {
  guarded_emit(event, [&] {
    hear(event, listeners_of(*impl_, event), payload);
    push_to_pages(*this, event, commands::answer_text(payload), target);
  });
}

void App::emit_text(std::string_view event, commands::EventText payload, EventTarget target) noexcept {
  guarded_emit(event, [&] {
    // Parsed only for the native listeners there are.
    if (auto listeners = listeners_of(*impl_, event); !listeners.empty()) {
      const auto value = commands::event_text_value(event, payload);
      if (!value) return;
      hear(event, listeners, *value);
    }
    push_to_pages(*this, event, payload.json, target);
  });
}

}  // namespace kiru::shell
