// Linux desktop integration over GTK 3, GDK/X11 and WebKitGTK.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>
#include <functional>
#include <memory>
#include <vector>

#include "shell/platform/child_environment.h"
#include "shell/platform/desktop.h"
#include "shell/platform/linux/main_context.h"

namespace kiru::platform {
namespace {

GtkWindow* as_window(NativeWindow window) { return window ? GTK_WINDOW(window) : nullptr; }

// Finds the view only as the window's direct child; null for an empty window or one holding
// another widget, so callers must check.
WebKitWebView* web_view_of(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Frees only the list cells. The windows are borrowed without a reference, so the result is for
// immediate use on the main thread.
std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* it = list; it; it = it->next) out.push_back(GTK_WINDOW(it->data));
  g_list_free(list);
  return out;
}

// Written on the thread that calls set_activation_policy and read on the main thread by
// apply_taskbar_entry, hence atomic.
std::atomic<ActivationPolicy> g_policy{ActivationPolicy::Regular};

constexpr const char* kPanelMark = "kiru-panel";
constexpr const char* kChildrenKey = "kiru-child-windows";

bool is_main(GtkWindow* window) {
  const char* role = gtk_window_get_role(window);
  return role && std::string_view(role) == "main";
}
bool is_panel(GtkWindow* window) { return g_object_get_data(G_OBJECT(window), kPanelMark) != nullptr; }
// The main window follows the policy even when it carries the panel mark.
bool follows_policy(GtkWindow* window) { return is_main(window) || !is_panel(window); }
// A marked panel other than the main window is kept out of the taskbar under either kind of
// policy; the other windows lose their entry only under Accessory. The hint is computed here once,
// so this must run again after the mark or the policy changes, as set_style_mask and
// set_activation_policy do.
void apply_taskbar_entry(GtkWindow* window) {
  gtk_window_set_skip_taskbar_hint(window, !follows_policy(window) || g_policy == ActivationPolicy::Accessory);
}

// The children of one parent and where the parent was last seen (toolkit
// units): X11 windows do not follow a parent, so every configure of the
// parent moves them by its delta.
struct ChildWindows {
  int x = 0, y = 0;
  bool known = false;
  // Each reference has its own heap allocation because GObject keeps the address of a GWeakRef:
  // growing or erasing in a vector of plain values would move them. An entry is cleared before it
  // is deleted, here and wherever one is removed.
  std::vector<GWeakRef*> children;
  ~ChildWindows() {
    for (GWeakRef* ref : children) {
      g_weak_ref_clear(ref);
      delete ref;
    }
  }
};

// Runs for each configure event of the parent, resizes included. The stored position is updated
// even when nothing is moved, so the next delta starts from the latest one.
gboolean on_parent_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* kids = static_cast<ChildWindows*>(data);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  if (kids->known && (x != kids->x || y != kids->y)) {
    // A parent going from (100, 100) to (130, 90) gives dx = 30 and dy = -10, so a child at (200,
    // 150) goes to (230, 140) and keeps its offset.
    const int dx = x - kids->x, dy = y - kids->y;
    for (GWeakRef* ref : kids->children) {
      // g_weak_ref_get returns a strong reference, or null once the child is gone. It keeps the
      // child alive during the move and must be released afterwards.
      gpointer object = g_weak_ref_get(ref);
      if (!object) continue;
      int cx = 0, cy = 0;
      gtk_window_get_position(GTK_WINDOW(object), &cx, &cy);
      gtk_window_move(GTK_WINDOW(object), cx + dx, cy + dy);
      g_object_unref(object);
    }
  }
  kids->x = x;
  kids->y = y;
  kids->known = true;
  // FALSE lets the event go on to the toolkit's other handlers.
  return FALSE;
}

// Creates the record on first use and connects the configure handler with it, so a parent has one
// record and one handler however many children it gets. The record belongs to the parent's object
// data and is freed with it.
ChildWindows& children_of(GtkWindow* parent) {
  auto* kids = static_cast<ChildWindows*>(g_object_get_data(G_OBJECT(parent), kChildrenKey));
  if (kids) return *kids;
  kids = new ChildWindows();
  // Taking the position now gives the first configure event something to compare with; otherwise
  // the first move would only be recorded and the children left behind.
  gtk_window_get_position(parent, &kids->x, &kids->y);
  kids->known = true;
  g_object_set_data_full(G_OBJECT(parent), kChildrenKey, kids, [](gpointer p) { delete static_cast<ChildWindows*>(p); });
  g_signal_connect(parent, "configure-event", G_CALLBACK(on_parent_configure), kids);
  return *kids;
}

// The child's entry, or end(); entries of windows that have gone are dropped.
std::vector<GWeakRef*>::iterator find_child(ChildWindows& kids, GtkWindow* child) {
  // Erasing here keeps dead entries from piling up, since the configure handler only skips them.
  // The returned iterator holds until the list next changes.
  std::erase_if(kids.children, [](GWeakRef* ref) {
    gpointer object = g_weak_ref_get(ref);
    if (object) {
      g_object_unref(object);
      return false;
    }
    g_weak_ref_clear(ref);
    delete ref;
    return true;
  });
  return std::find_if(kids.children.begin(), kids.children.end(), [child](GWeakRef* ref) {
    gpointer object = g_weak_ref_get(ref);
    if (object) g_object_unref(object);
    return object == child;
  });
}
// The move listeners of one window and where it was last seen.
struct MoveListeners {
  int x = 0, y = 0;
  bool known = false;
  std::vector<std::function<void()>> listeners;
};
constexpr const char* kMoveListenersKey = "kiru-move-listeners";

// Calls the listeners only when the position differs from the last one seen, so a plain resize
// does not reach them. The new position is stored first, so it is already current while they run.
gboolean on_window_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* moves = static_cast<MoveListeners*>(data);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const bool moved = moves->known && (x != moves->x || y != moves->y);
  moves->x = x;
  moves->y = y;
  moves->known = true;
  if (!moved) return FALSE;
  // Iterates over a copy, because a listener may register another one and so reallocate the
  // original vector.
  auto listeners = moves->listeners;
  for (auto& listener : listeners) {
    // Caught per listener, so that one failure neither keeps the others from running nor unwinds
    // through GTK's C frames.
    try {
      listener();
    } catch (const std::exception& e) {
      kiru::log::target()->error("move listener failed: {}", e.what());
    }
  }
  return FALSE;
}

// Holds one reference, null until set_bundle_icon's main-thread step has run. It is read and
// replaced on the main thread only, so it needs no lock.
GdkPixbuf* g_bundle_icon = nullptr;

// A thread-safe weak reference to a window: calls made after the window is
// gone do nothing.
class WindowRef : public std::enable_shared_from_this<WindowRef> {
 public:
  explicit WindowRef(GtkWindow* window) { g_weak_ref_init(&ref_, window); }
  ~WindowRef() { g_weak_ref_clear(&ref_); }
  // GObject keeps the address of ref_, so a copy of its bytes would not be a registered weak
  // reference.
  WindowRef(const WindowRef&) = delete;
  WindowRef& operator=(const WindowRef&) = delete;

  // Runs fn with the window on the main thread, if it still exists then.
  void with_window(std::function<void(GtkWindow*)> fn) const {
    // The captured self keeps this WindowRef, and with it ref_, alive until the call has run, even
    // if the caller dropped its own pointer. This needs an object owned by a shared_ptr, which is
    // what make provides.
    run_on_main_context([self = shared_from_this(), fn = std::move(fn)] {
      gpointer object = g_weak_ref_get(&self->ref_);
      if (!object) return;
      fn(GTK_WINDOW(object));
      g_object_unref(object);
    });
  }
  static std::shared_ptr<WindowRef> make(GtkWindow* window) { return std::make_shared<WindowRef>(window); }

 private:
  // Mutable because g_weak_ref_get takes a non-const pointer, while with_window is const.
  mutable GWeakRef ref_;
};

// Every call is carried out on the main thread, on the window if it still exists.
class GtkPanelBackend final : public PanelBackend {
 public:
  explicit GtkPanelBackend(GtkWindow* window) : window_(WindowRef::make(window)) {}
  // The mask's value is not read: any call applies the same panel style.
  void set_style_mask(std::uint64_t) override {
    window_->with_window([](GtkWindow* window) {
      // The non-activating style alone: no frame, and showing the panel never
      // takes the focus from the user's application; clicking into it still can.
      gtk_window_set_decorated(window, FALSE);
      gtk_window_set_focus_on_map(window, FALSE);
      gtk_window_set_accept_focus(window, TRUE);
      // The mark must be set before apply_taskbar_entry, which reads it to take the panel out of
      // the taskbar.
      g_object_set_data(G_OBJECT(window), kPanelMark, GINT_TO_POINTER(1));
      apply_taskbar_entry(window);
    });
  }
  void set_collection_behavior(std::uint64_t behavior) override {
    window_->with_window([behavior](GtkWindow* window) {
      // "All Spaces" is a sticky window on X11 desktops.
      if (behavior & collection::kCanJoinAllSpaces) gtk_window_stick(window);
      else gtk_window_unstick(window);
    });
  }
  // Levels come down to two states: 1 and 25 both keep the window above, 0 and negative levels let
  // it go back among the others.
  void set_level(std::int64_t level) override {
    window_->with_window([level](GtkWindow* window) { gtk_window_set_keep_above(window, level > 0); });
  }

 private:
  std::shared_ptr<WindowRef> window_;
};

// Sets the default for windows still to come and the icon of those already open. GTK takes its own
// references, so the caller keeps and releases its own.
void apply_icon(GdkPixbuf* icon) {
  gtk_window_set_default_icon(icon);
  for (GtkWindow* w : toplevels()) gtk_window_set_icon(w, icon);
}

// Returns a new reference that the caller must release, or null when the bytes are no image the
// loader can read. Closing the loader is part of the check, since truncated data may fail only
// there.
GdkPixbuf* decode_image(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf; without this reference it would go away with the loader below.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

// The window and the web view each paint a background, so both must be cleared for the desktop to
// show through. On a window already realised the visual stays as it is.
void make_transparent(NativeWindow native) {
  GtkWindow* target = as_window(native);
  if (!target) return;
  WindowRef::make(target)->with_window([](GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    // An RGBA visual can only be chosen before the window is realised.
    if (!gtk_widget_get_realized(widget)) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
        gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
    if (WebKitWebView* view = web_view_of(window)) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
  });
}

void set_background(NativeWindow native, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  GtkWindow* target = as_window(native);
  if (!target) return;
  WindowRef::make(target)->with_window([r, g, b, a](GtkWindow* window) {
    if (WebKitWebView* view = web_view_of(window)) {
      GdkRGBA color{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
      webkit_web_view_set_background_color(view, &color);
    }
    // The window's own fill and its see-through title bar's too, so the
    // page's colour runs up to the top edge (a header bar without a fill
    // would show the theme's decoration colour, not the window's). One
    // provider per window, reloaded on each change, above the title bar's
    // own style.
    constexpr const char* kKey = "kiru-background-css";
    // The provider is attached to the window and its title bar on the first call only, so the
    // title bar must be in place by then. Later calls reload the same provider, where adding a new
    // one each time would pile them up.
    auto* css = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), kKey));
    if (!css) {
      css = gtk_css_provider_new();
      constexpr guint kAboveTitleBarStyle = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1;
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                     kAboveTitleBarStyle);
      if (GtkWidget* bar = gtk_window_get_titlebar(window))
        gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css), kAboveTitleBarStyle);
      // The window's data takes over the creation reference and releases it with the window.
      g_object_set_data_full(G_OBJECT(window), kKey, css, g_object_unref);
    }
    // The alpha written by hand: %f would follow the user's locale ("0,5"),
    // which the CSS parser refuses.
    const unsigned milli = unsigned{a} * 1000U / 255U;
    char rule[96];
    std::snprintf(rule, sizeof rule, "window, headerbar { background-color: rgba(%u, %u, %u, %u.%03u); }", unsigned{r},
                  unsigned{g}, unsigned{b}, milli / 1000U, milli % 1000U);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  });
}

void add_child_window(NativeWindow parent_native, NativeWindow child_native) {
  GtkWindow* parent = as_window(parent_native);
  GtkWindow* child = as_window(child_native);
  // A window made its own child would be moved again by its own moves.
  if (!parent || !child || parent == child) return;
  auto child_ref = WindowRef::make(child);
  WindowRef::make(parent)->with_window([child_ref](GtkWindow* parent) {
    child_ref->with_window([parent](GtkWindow* child) {
      gtk_window_set_transient_for(child, parent);
      ChildWindows& kids = children_of(parent);
      // A second entry for the same child could move it twice for one move of the parent, by 60
      // units instead of 30. The transient link above is renewed even for a known child.
      if (find_child(kids, child) != kids.children.end()) return;
      auto* ref = new GWeakRef;
      g_weak_ref_init(ref, child);
      kids.children.push_back(ref);
    });
  });
}

void remove_child_window(NativeWindow parent_native, NativeWindow child_native) {
  GtkWindow* parent = as_window(parent_native);
  GtkWindow* child = as_window(child_native);
  if (!parent || !child) return;
  auto child_ref = WindowRef::make(child);
  WindowRef::make(parent)->with_window([child_ref](GtkWindow* parent) {
    child_ref->with_window([parent](GtkWindow* child) {
      // The link is cleared only if it still points to this parent; a child since attached to
      // another one keeps its new link.
      if (gtk_window_get_transient_for(child) == parent) gtk_window_set_transient_for(child, nullptr);
      // Read directly and not through children_of, which would create a record and a handler just
      // to remove nothing.
      auto* kids = static_cast<ChildWindows*>(g_object_get_data(G_OBJECT(parent), kChildrenKey));
      if (!kids) return;
      auto it = find_child(*kids, child);
      if (it == kids->children.end()) return;
      g_weak_ref_clear(*it);
      delete *it;
      kids->children.erase(it);
    });
  });
}

// Listeners of one window share a single configure handler and position. They stay registered
// until the window is destroyed, so whatever a listener captures must remain valid that long.
void on_window_moved(NativeWindow native, std::function<void()> listener) {
  GtkWindow* target = as_window(native);
  if (!target) return;
  WindowRef::make(target)->with_window([listener = std::move(listener)](GtkWindow* window) {
    auto* moves = static_cast<MoveListeners*>(g_object_get_data(G_OBJECT(window), kMoveListenersKey));
    if (!moves) {
      moves = new MoveListeners();
      gtk_window_get_position(window, &moves->x, &moves->y);
      moves->known = true;
      g_object_set_data_full(G_OBJECT(window), kMoveListenersKey, moves,
                             [](gpointer p) { delete static_cast<MoveListeners*>(p); });
      g_signal_connect(window, "configure-event", G_CALLBACK(on_window_configure), moves);
    }
    moves->listeners.push_back(listener);
  });
}

// A null window is accepted: its weak reference stays empty and the backend's calls do nothing.
std::unique_ptr<PanelBackend> panel_backend(NativeWindow window) {
  return std::make_unique<GtkPanelBackend>(as_window(window));
}

Result<void> set_activation_policy(ActivationPolicy policy) {
  // Stored before the update is handed over, so that apply_taskbar_entry reads the new policy, and
  // activation_policy reports it at once.
  g_policy = policy;
  run_on_main_context([] {
    for (GtkWindow* w : toplevels()) apply_taskbar_entry(w);
  });
  return {};
}

ActivationPolicy activation_policy() { return g_policy; }

// Expects tightly packed rows of four 8-bit channels, at least width * height * 4 bytes: a 32 by
// 32 icon has rows of 128 bytes and 4096 in all.
void set_bundle_icon(std::span<const std::uint8_t> rgba, int width, int height) {
  // g_bytes_new copies the pixels, so the caller's buffer may go as soon as this returns, even if
  // the main-thread step runs later.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  run_on_main_context([icon] {
    if (g_bundle_icon) g_object_unref(g_bundle_icon);
    g_bundle_icon = icon;
    apply_icon(g_bundle_icon);
  });
}

// Decodes the whole image to find out, so it costs as much as loading it.
bool is_image(std::span<const std::uint8_t> bytes) {
  GdkPixbuf* pixbuf = decode_image(bytes);
  if (!pixbuf) return false;
  g_object_unref(pixbuf);
  return true;
}

// An empty image brings the bundle icon back, or changes nothing if there is none yet. Undecodable
// bytes are reported to the caller at once and leave the current icon in place.
Result<void> set_application_icon(std::span<const std::uint8_t> image) {
  if (image.empty()) {
    run_on_main_context([] {
      if (g_bundle_icon) apply_icon(g_bundle_icon);
    });
    return {};
  }
  // Decoding needs no main thread; showing the icon does.
  GdkPixbuf* pixbuf = decode_image(image);
  if (!pixbuf) return error("Cannot load Dock icon");
  run_on_main_context([pixbuf] {
    apply_icon(pixbuf);
    // Releases decode_image's reference, which was handed to this call; the windows hold their own
    // by now.
    g_object_unref(pixbuf);
  });
  return {};
}

Result<void> open_uri(const std::string& uri) {
  // The handler gets the user's environment, not what the web processes were given.
  GAppLaunchContext* context = g_app_launch_context_new();
  // Undoes our overrides in the launch context alone: a recorded value is put back, a variable the
  // user did not have is unset. This process's own environment stays as it is for the web
  // processes.
  for (const auto& [name, had] : user_environment_overrides()) {
    if (had) g_app_launch_context_setenv(context, name.c_str(), had->c_str());
    else g_app_launch_context_unsetenv(context, name.c_str());
  }
  GError* err = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
  g_object_unref(context);
  if (!launched) {
    std::string message = err ? err->message : "cannot open address";
    if (err) g_error_free(err);
    return error(message);
  }
  return {};
}

}  // namespace kiru::platform
