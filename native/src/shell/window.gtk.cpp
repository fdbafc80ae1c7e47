// Windows: the Window operations (marshalled to the main thread), windows by
// label, and the creation of a window from its options.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "shell/backend.gtk.h"
#include "shell/platform/desktop.h"

namespace kiru::shell {

namespace {
std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos || url.starts_with("about:") || url.starts_with("data:")) return url;
  std::string path = url.starts_with("/") ? url : "/" + url;
  return std::string(kAppOrigin) + path;
}

// The see-through title bar of a decorated window. macOS lets the window's own
// background show through its title bar; GTK's nearest is a header bar of our
// own with the theme's fill, border and shadow taken away, painted in the
// window's colour by `set_background`, so the window reads as one surface
// from the title to the page instead of wearing the window manager's frame,
// which looks different under every desktop. GTK counts the header bar
// outside the default size, so the page keeps the size the options ask for.
constexpr const char* kSeeThroughTitleBarCss =
    "headerbar.kiru-title-bar { background: transparent; background-image: none; border: none; box-shadow: none; }";

GtkWidget* see_through_title_bar(const std::string& title) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_class(style, "kiru-title-bar");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kSeeThroughTitleBarCss, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_show(bar);
  return bar;
}

// Runs an action on the main thread: at once there, else posted. The posted
// action keeps the window's state alive and skips a window gone meanwhile.
Result<void> on_main(const std::shared_ptr<Window::Impl>& self, std::function<void(Window::Impl&)> action) {
  const Window::Impl& w = *self;
  auto run = [self, action = std::move(action)] {
    if (!self->destroyed) action(*self);
  };
  if (w.destroyed) return error(fmt::format("window '{}' not found", w.label));
  if (w.app->on_main_thread()) {
    run();
    return {};
  }
  if (!w.app->post_to_main(run)) return error("event loop is gone");
  return {};
}

template <class T>
T query_main(const Window::Impl& w, std::function<T(const Window::Impl&)> query, T fallback) {
  if (w.destroyed) return fallback;
  auto answer = w.app->call_on_main([&w, query, fallback] { return w.destroyed ? fallback : query(w); },
                                    std::chrono::milliseconds(2000));
  return answer.value_or(fallback);
}

// A query with its own failure: a window gone, or a loop that did not answer.
template <class T>
Result<T> query_result(const Window::Impl& w, std::function<T(const Window::Impl&)> query) {
  const std::string gone = fmt::format("window '{}' not found", w.label);
  if (w.destroyed) return error(gone);
  auto answer = w.app->call_on_main(
      [&w, query]() -> std::optional<T> {
        if (w.destroyed || !w.window) return std::nullopt;
        return query(w);
      },
      std::chrono::milliseconds(2000));
  if (!answer) return error("event loop did not answer");
  if (!*answer) return error(gone);
  return std::move(**answer);
}

// Nearest integer, halves away from zero, held within int (NaN gives 0).
int to_int(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (rounded >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(rounded);
}

int scale_of(const Window::Impl& w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); }

Monitor monitor_of(GdkMonitor* monitor) {
  Monitor m;
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle frame, work;
  gdk_monitor_get_geometry(monitor, &frame);
  gdk_monitor_get_workarea(monitor, &work);
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.scale = scale;
  m.position = {frame.x * scale, frame.y * scale};
  m.size = {frame.width * scale, frame.height * scale};
  m.work_position = {work.x * scale, work.y * scale};
  m.work_size = {work.width * scale, work.height * scale};
  return m;
}

std::optional<Monitor> window_monitor(const Window::Impl& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkMonitor* monitor = nullptr;
  if (gdk_window) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    // Not realised yet: the monitor under its requested position.
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return monitor_of(monitor);
}

// What a close does before the window goes: its listeners hear of it.
void notify_close_listeners(Window::Impl& w) {
  guard_callback("close listener", [&] {
    if (auto window = w.app->get_window(w.label)) {
      auto listeners = w.close_listeners;
      for (auto& l : listeners) l(*window);
    }
  });
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  notify_close_listeners(*static_cast<Window::Impl*>(data));
  return FALSE;  // the close goes ahead
}

// A resize asked for while shown: remembered until GTK's own size shows it.
void ask_size(Window::Impl& w, int width, int height) {
  gtk_window_resize(w.window, width, height);
  if (gtk_widget_get_mapped(GTK_WIDGET(w.window))) w.asked_size = std::pair{width, height};
  else w.asked_size.reset();  // a hidden window's size is the one asked for
}

// The size the window has or is about to have.
std::pair<int, int> coming_size(Window::Impl& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  if (!w.asked_size || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) return {width, height};
  return *w.asked_size;
}

// GDK has taken the event's size by the time handlers run.
gboolean on_configured(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (!w->asked_size || !w->window) return FALSE;
  int width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  if (std::pair{width, height} == *w->asked_size) w->asked_size.reset();
  return FALSE;
}

gboolean on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  guard_callback("focus listener", [&] {
    if (auto window = w->app->get_window(w->label)) {
      auto listeners = w->focus_listeners;
      for (auto& l : listeners) l(*window, event->in != 0);
    }
  });
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  w->destroyed = true;
  auto& impl = w->app->impl();
  std::shared_ptr<Window::Impl> keep;
  {
    std::lock_guard lock(impl.windows_mutex);
    for (auto* map : {&impl.windows, &impl.prepared}) {
      auto it = map->find(w->label);
      if (it != map->end() && it->second.get() == w) {
        keep = it->second;  // lives until this handler returns
        map->erase(it);
      }
    }
  }
  w->window = nullptr;
  w->view = nullptr;
  // A window made later under the same label starts without these pictures.
  if (keep) impl.images.drop_owner(w->label);
  if (keep) w->app->post_to_main([keep] {});
}
}  // namespace

const std::string& Window::label() const { return impl_->label; }
const config::WindowOptions& Window::options() const { return impl_->options; }
void* Window::native_handle() const { return impl_->destroyed ? nullptr : impl_->window; }

Result<void> Window::show() const {
  return on_main(impl_, [](Impl& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
Result<void> Window::hide() const {
  return on_main(impl_, [](Impl& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
Result<void> Window::set_focus() const {
  return on_main(impl_, [](Impl& w) { gtk_window_present(w.window); });
}
Result<void> Window::close() const {
  return on_main(impl_, [](Impl& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    if (gtk_widget_get_realized(widget)) {
      gtk_window_close(w.window);
      return;
    }
    // GTK drops a close request for a window never realised (one built hidden and
    // never shown). Realising it only to close it would cost an X window and its GL
    // set-up on the main thread, so it closes here as GTK closes the others: its
    // listeners hear of it, then it is destroyed.
    notify_close_listeners(w);
    if (w.window) gtk_widget_destroy(widget);
  });
}
Result<void> Window::set_logical_position(double x, double y) const { return set_position(to_int(x), to_int(y)); }
Result<void> Window::set_logical_size(double width, double height) const {
  return set_size(std::max(1, to_int(width)), std::max(1, to_int(height)));
}
Result<void> Window::set_physical_position(int x, int y) const {
  return on_main(impl_, [x, y](Impl& w) {
    const double s = scale_of(w);
    gtk_window_move(w.window, to_int(x / s), to_int(y / s));
  });
}
Result<void> Window::set_physical_size(int width, int height) const {
  return on_main(impl_, [width, height](Impl& w) {
    const double s = scale_of(w);
    const int lw = std::max(1, to_int(width / s)), lh = std::max(1, to_int(height / s));
    if (!gtk_window_get_resizable(w.window)) gtk_widget_set_size_request(GTK_WIDGET(w.window), lw, lh);
    ask_size(w, lw, lh);
  });
}
Result<void> Window::set_always_on_top(bool on_top) const {
  return on_main(impl_, [on_top](Impl& w) { gtk_window_set_keep_above(w.window, on_top); });
}
Result<void> Window::center() const {
  return on_main(impl_, [](Impl& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // The size a resize just asked for, not the one the X server still holds.
    const auto [width, height] = coming_size(w);
    gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}
Result<void> Window::set_position(int x, int y) const {
  return on_main(impl_, [x, y](Impl& w) { gtk_window_move(w.window, x, y); });
}
Result<void> Window::set_size(int width, int height) const {
  return on_main(impl_, [width, height](Impl& w) {
    // A window that is not resizable keeps its size request in step.
    if (!gtk_window_get_resizable(w.window)) gtk_widget_set_size_request(GTK_WIDGET(w.window), width, height);
    ask_size(w, width, height);
  });
}
Result<void> Window::start_dragging() const {
  return on_main(impl_, [](Impl& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  });
}
Result<void> Window::set_ignore_cursor_events(bool ignore) const {
  return on_main(impl_, [ignore](Impl& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) return;
    if (ignore) {
      // An empty input shape: the X server sends the window no pointer events.
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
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
    const char* t = gtk_window_get_title(w.window);
    return std::string(t ? t : "");
  }, std::string());
}
Window::Geometry Window::geometry() const {
  return query_main<Geometry>(*impl_, [](const Impl& w) {
    Geometry g;
    gtk_window_get_position(w.window, &g.x, &g.y);
    gtk_window_get_size(w.window, &g.width, &g.height);
    g.scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    return g;
  }, Geometry{});
}
Result<double> Window::scale_factor() const {
  return query_result<double>(*impl_, [](const Impl& w) { return static_cast<double>(scale_of(w)); });
}
Result<PhysicalPosition> Window::outer_position() const {
  return query_result<PhysicalPosition>(*impl_, [](const Impl& w) {
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    const int s = scale_of(w);
    return PhysicalPosition{x * s, y * s};
  });
}
Result<PhysicalSize> Window::outer_size() const {
  return query_result<PhysicalSize>(*impl_, [](const Impl& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    const int s = scale_of(w);
    return PhysicalSize{width * s, height * s};
  });
}
// Borderless, decorated by the window manager or under our own title bar
// (which GTK counts outside the window's size), the page fills the size.
Result<PhysicalSize> Window::inner_size() const { return outer_size(); }
Result<std::optional<Monitor>> Window::current_monitor() const {
  return query_result<std::optional<Monitor>>(*impl_, [](const Impl& w) { return window_monitor(w); });
}
Result<std::optional<Monitor>> Window::primary_monitor() const {
  return query_result<std::optional<Monitor>>(*impl_, [](const Impl& w) -> std::optional<Monitor> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
  });
}
Result<std::vector<Monitor>> Window::available_monitors() const {
  return query_result<std::vector<Monitor>>(*impl_, [](const Impl& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    std::vector<Monitor> out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i)
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(monitor));
    return out;
  });
}
Result<std::optional<Monitor>> Window::monitor_from_point(double x, double y) const {
  auto monitors = available_monitors();
  if (!monitors) return error(monitors.error());
  for (const auto& m : *monitors)
    if (x >= m.position.x && x < static_cast<double>(m.position.x) + m.size.width && y >= m.position.y &&
        y < static_cast<double>(m.position.y) + m.size.height)
      return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}
Result<PhysicalPosition> Window::cursor_position() const {
  return query_result<PhysicalPosition>(*impl_, [](const Impl& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    const int s = scale_of(w);
    return PhysicalPosition{x * s, y * s};
  });
}
Result<std::string> Window::theme() const {
  return query_result<std::string>(*impl_, [](const Impl& w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme_name = name ? name : "";
    g_free(name);
    std::transform(theme_name.begin(), theme_name.end(), theme_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Dark variants are named so ("Adwaita-dark", "Yaru-dark", "Breeze-Dark").
    const bool dark = prefer_dark || theme_name.find("dark") != std::string::npos;
    return std::string(dark ? "dark" : "light");
  });
}
Result<Window::State> Window::state() const {
  return query_result<State>(*impl_, [](const Impl& w) {
    State state;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!gdk_window) return state;
    const GdkWindowState flags = gdk_window_get_state(gdk_window);
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return state;
  });
}
Result<void> Window::toggle_maximize() const {
  return on_main(impl_, [](Impl& w) {
    if (!w.options.resizable || !w.options.maximizable) return;
    if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
    else gtk_window_maximize(w.window);
  });
}
void Window::on_close_requested(std::function<void(const Window&)> listener) const {
  (void)on_main(impl_, [listener = std::move(listener)](Impl& w) { w.close_listeners.push_back(listener); });
}
void Window::on_focus_changed(std::function<void(const Window&, bool)> listener) const {
  (void)on_main(impl_, [listener = std::move(listener)](Impl& w) { w.focus_listeners.push_back(listener); });
}

std::optional<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> out;
  for (auto& [label, w] : impl_->windows) out.emplace_back(w);
  return out;
}

Result<void> App::hide_application() const {
  Result<void> first;
  std::vector<std::string> hidden;
  for (const auto& w : windows()) {
    if (!w.is_visible()) continue;
    if (auto done = w.hide(); !done) {
      if (first) first = done;
      continue;
    }
    hidden.push_back(w.label());
  }
  std::lock_guard lock(impl_->app_hidden_mutex);
  // A second hide without a show in between keeps the first set too.
  for (auto& label : hidden) impl_->app_hidden.push_back(std::move(label));
  return first;
}

Result<void> App::show_application() const {
  std::vector<std::string> hidden;
  {
    std::lock_guard lock(impl_->app_hidden_mutex);
    hidden.swap(impl_->app_hidden);
  }
  Result<void> first;
  for (const auto& label : hidden) {
    auto w = get_window(label);
    if (!w) continue;  // closed meanwhile
    if (auto done = w->show(); !done && first) first = done;
  }
  return first;
}

namespace {

// The window and its web view, by its options, not yet known to the app.
std::shared_ptr<Window::Impl> make_window(App& app, const config::WindowOptions& options) {
  auto& impl = app.impl();
  auto w = std::make_shared<Window::Impl>();
  w->app = &app;
  w->label = options.label;
  w->options = options;

  create_web_view(*w);

  GtkWidget* window = gtk_application_window_new(impl.gtk_app);
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, options.title.c_str());
  // The window's X role is its label, so the desktop (and tests) can tell them apart.
  gtk_window_set_role(w->window, options.label.c_str());
  const bool title_bar = options.decorations && options.title_bar_style == config::TitleBarStyle::Transparent;
  if (title_bar) gtk_window_set_titlebar(w->window, see_through_title_bar(options.title));
  gtk_window_set_default_size(w->window, static_cast<int>(options.width), static_cast<int>(options.height));
  // A fixed size is the page's: with a title bar of our own the request goes
  // to the page, so the bar is added above it rather than taken from it.
  if (!options.resizable)
    gtk_widget_set_size_request(title_bar ? GTK_WIDGET(w->view) : window, static_cast<int>(options.width),
                                static_cast<int>(options.height));
  gtk_window_set_resizable(w->window, options.resizable);
  gtk_window_set_decorated(w->window, options.decorations);
  gtk_window_set_deletable(w->window, options.closable);
  gtk_window_set_keep_above(w->window, options.always_on_top);
  gtk_window_set_keep_below(w->window, options.always_on_bottom);
  // A window that may have a task-bar entry follows the activation policy.
  gtk_window_set_skip_taskbar_hint(w->window, options.skip_taskbar || platform::activation_policy() ==
                                                                          platform::ActivationPolicy::Accessory);
  gtk_window_set_accept_focus(w->window, options.focusable);
  gtk_window_set_focus_on_map(w->window, options.focus);
  if (options.visible_on_all_workspaces) gtk_window_stick(w->window);
  if (options.min_width || options.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options.min_width.value_or(0));
    hints.min_height = static_cast<int>(options.min_height.value_or(0));
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.x && options.y) gtk_window_move(w->window, static_cast<int>(*options.x), static_cast<int>(*options.y));
  else if (options.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (options.parent)
    if (auto parent = app.get_window(*options.parent)) gtk_window_set_transient_for(w->window, parent->impl().window);
  if (options.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (options.background_color) {
    auto c = *options.background_color;
    GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w->view, &color);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_event), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_event), w.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configured), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());

  return w;
}

// A window built ahead of its use, taken out of the prepared ones; none
// when there is none of that label (or it went meanwhile).
std::shared_ptr<Window::Impl> take_prepared(App::Impl& impl, std::string_view label) {
  std::lock_guard lock(impl.windows_mutex);
  auto it = impl.prepared.find(label);
  if (it == impl.prepared.end()) return nullptr;
  auto w = std::move(it->second);
  impl.prepared.erase(it);
  if (w->destroyed) return nullptr;
  impl.windows.emplace(w->label, w);
  return w;
}

}  // namespace

Result<Window> build_window(App& app, const config::WindowOptions& options) {
  auto& impl = app.impl();
  if (!app.on_main_thread()) {
    auto made = app.call_on_main([&] { return build_window(app, options); }, std::chrono::milliseconds(5000));
    if (!made) return error("event loop did not answer");
    return std::move(*made);
  }
  if (options.label.empty()) return error("a window needs a label");
  if (app.get_window(options.label)) return error(fmt::format("a window with label `{}` already exists", options.label));

  // Built ahead: its page has been loading meanwhile, and learns now that it is open.
  if (auto w = take_prepared(impl, options.label)) {
    w->prepared = false;
    w->options = options;
    for (auto& waiter : std::exchange(w->opened_waiters, {})) waiter.resolve(nullptr);
    if (options.visible) gtk_widget_show(GTK_WIDGET(w->window));
    return Window(w);
  }

  auto w = make_window(app, options);
  {
    std::lock_guard lock(impl.windows_mutex);
    impl.windows.emplace(w->label, w);
  }
  webkit_web_view_load_uri(w->view, page_url(options.url).c_str());
  if (options.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return Window(w);
}

Result<void> App::prepare_window(const config::WindowOptions& options) {
  if (!on_main_thread()) {
    auto done = call_on_main([&] { return prepare_window(options); }, std::chrono::milliseconds(5000));
    if (!done) return error("event loop did not answer");
    return *done;
  }
  if (options.label.empty()) return error("a window needs a label");
  {
    std::lock_guard lock(impl_->windows_mutex);
    if (impl_->windows.contains(options.label) || impl_->prepared.contains(options.label)) return {};
  }
  auto hidden = options;
  hidden.visible = false;  // shown, if at all, once taken into use
  auto w = make_window(*this, hidden);
  w->prepared = true;
  {
    std::lock_guard lock(impl_->windows_mutex);
    impl_->prepared.emplace(w->label, w);
  }
  webkit_web_view_load_uri(w->view, page_url(options.url).c_str());
  return {};
}

Result<Window> App::create_window(const config::WindowOptions& options) { return build_window(*this, options); }

}  // namespace kiru::shell
