// Global hot keys on X11: passive key grabs on the root window of GDK's
// display, with the Lock and NumLock variants of every combination so that
// the state of those locks does not matter. The grabbed key events reach us
// through a GDK filter on the root window, on the main thread. The root
// window's KeyPress events are never selected: that would hand us every key
// the user types.

#include "shell/platform/hotkeys.h"
#include "shell/platform/linux/main_context.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kiru::platform {
namespace {

constexpr std::string_view kNeedsX11 = "Global shortcuts need an X11 display";
constexpr std::string_view kNoSuchKey = "Shortcut '{}' cannot be registered: this keyboard has no key {}";
constexpr std::string_view kGrabFailed = "Shortcut '{}' cannot be registered: X error {}";

KeySym keysym_of(Key key) {
  auto in = [key](Key first, Key last) { return key >= first && key <= last; };
  auto from = [key](Key first, KeySym base) {
    return static_cast<KeySym>(base + (static_cast<int>(key) - static_cast<int>(first)));
  };
  if (in(Key::A, Key::Z)) return from(Key::A, XK_a);
  if (in(Key::Digit0, Key::Digit9)) return from(Key::Digit0, XK_0);
  if (in(Key::F1, Key::F24)) return from(Key::F1, XK_F1);
  if (in(Key::Numpad0, Key::Numpad9)) return from(Key::Numpad0, XK_KP_0);
  switch (key) {
    case Key::Up: return XK_Up;
    case Key::Down: return XK_Down;
    case Key::Left: return XK_Left;
    case Key::Right: return XK_Right;
    case Key::Space: return XK_space;
    case Key::Enter: return XK_Return;
    case Key::Tab: return XK_Tab;
    case Key::Escape: return XK_Escape;
    case Key::Backspace: return XK_BackSpace;
    case Key::Delete: return XK_Delete;
    case Key::Insert: return XK_Insert;
    case Key::Home: return XK_Home;
    case Key::End: return XK_End;
    case Key::PageUp: return XK_Page_Up;
    case Key::PageDown: return XK_Page_Down;
    case Key::Minus: return XK_minus;
    case Key::Equal: return XK_equal;
    case Key::Comma: return XK_comma;
    case Key::Period: return XK_period;
    case Key::Slash: return XK_slash;
    case Key::Backslash: return XK_backslash;
    case Key::Semicolon: return XK_semicolon;
    case Key::Quote: return XK_apostrophe;
    case Key::Backquote: return XK_grave;
    case Key::BracketLeft: return XK_bracketleft;
    case Key::BracketRight: return XK_bracketright;
    case Key::NumpadAdd: return XK_KP_Add;
    case Key::NumpadSubtract: return XK_KP_Subtract;
    case Key::NumpadMultiply: return XK_KP_Multiply;
    case Key::NumpadDivide: return XK_KP_Divide;
    case Key::NumpadDecimal: return XK_KP_Decimal;
    case Key::NumpadEnter: return XK_KP_Enter;
    case Key::PrintScreen: return XK_Print;
    case Key::ScrollLock: return XK_Scroll_Lock;
    case Key::Pause: return XK_Pause;
    case Key::AudioVolumeUp: return XF86XK_AudioRaiseVolume;
    case Key::AudioVolumeDown: return XF86XK_AudioLowerVolume;
    case Key::AudioVolumeMute: return XF86XK_AudioMute;
    case Key::MediaPlayPause: return XF86XK_AudioPlay;
    case Key::MediaStop: return XF86XK_AudioStop;
    case Key::MediaTrackNext: return XF86XK_AudioNext;
    case Key::MediaTrackPrevious: return XF86XK_AudioPrev;
    default: return NoSymbol;
  }
}

unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & modifier::kShift) mask |= ShiftMask;
  if (modifiers & modifier::kControl) mask |= ControlMask;
  if (modifiers & modifier::kAlt) mask |= Mod1Mask;
  if (modifiers & modifier::kSuper) mask |= Mod4Mask;
  return mask;
}

constexpr unsigned kCombinationMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The modifier bit NumLock sets on this server (Mod2 almost everywhere).
unsigned numlock_mask(Display* display) {
  unsigned mask = 0;
  ::KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    for (int m = 0; numlock != 0 && m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
    XFreeModifiermap(map);
  }
  return mask != 0 ? mask : Mod2Mask;
}

class X11Hotkeys final : public Hotkeys {
 public:
  explicit X11Hotkeys(GdkDisplay* display)
      : gdk_display_(display),
        xdisplay_(gdk_x11_display_get_xdisplay(display)),
        root_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
        xroot_(GDK_WINDOW_XID(root_)) {
    unsigned numlock = numlock_mask(xdisplay_) & ~kCombinationMask;
    for (unsigned v : {0u, static_cast<unsigned>(LockMask), numlock, LockMask | numlock})
      if (std::find(variants_.begin(), variants_.end(), v) == variants_.end()) variants_.push_back(v);
    gdk_window_add_filter(root_, &X11Hotkeys::filter, this);
  }

  ~X11Hotkeys() override {
    gdk_window_remove_filter(root_, &X11Hotkeys::filter, this);
    for (const auto& g : grabs_) release(g);
  }

 protected:
  // Grabs and releases run on the main thread, where the filter reads grabs_.
  Result<void> grab(const Accelerator& accelerator, std::string_view text) override {
    auto done = call_on_main_context([&] { return grab_now(accelerator, text); }, kMainThreadWait);
    return done ? *done : Result<void>(error(std::string(kMainThreadBusy)));
  }

  void ungrab(const Accelerator& accelerator) override {
    (void)call_on_main_context([&] { return ungrab_now(accelerator), true; }, kMainThreadWait);
  }

 private:
  static constexpr std::chrono::milliseconds kMainThreadWait{2000};
  static constexpr std::string_view kMainThreadBusy = "the main thread did not take the key grab in time";

  Result<void> grab_now(const Accelerator& accelerator, std::string_view text) {
    KeySym sym = keysym_of(accelerator.key);
    ::KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(xdisplay_, sym);
    if (code == 0) return error(fmt::format(fmt::runtime(kNoSuchKey), text, key_name(accelerator.key)));
    Grab entry{accelerator, code, x_modifiers(accelerator.modifiers)};
    // Two key names can land on one physical key on some layouts; a second
    // grab of ours would silently replace the first on the server.
    for (const auto& g : grabs_)
      if (g.keycode == entry.keycode && g.mask == entry.mask)
        return error(fmt::format(fmt::runtime(kShortcutInUse), text));

    // The error trap installs an X error handler and syncs on pop, so a
    // BadAccess (another client holds the combination) is seen here.
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned v : variants_)
      XGrabKey(xdisplay_, entry.keycode, entry.mask | v, xroot_, False, GrabModeAsync, GrabModeAsync);
    int failure = gdk_x11_display_error_trap_pop(gdk_display_);
    if (failure != 0) {
      // Undo the variants that did succeed; ungrabbing another client's grab is a no-op.
      release(entry);
      if (failure == BadAccess) return error(fmt::format(fmt::runtime(kShortcutInUse), text));
      return error(fmt::format(fmt::runtime(kGrabFailed), text, failure));
    }
    grabs_.push_back(entry);
    return {};
  }

  void ungrab_now(const Accelerator& accelerator) {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.accelerator == accelerator; });
    if (it == grabs_.end()) return;
    release(*it);
    grabs_.erase(it);
  }

  struct Grab {
    Accelerator accelerator;
    ::KeyCode keycode = 0;
    unsigned mask = 0;
    bool down = false;  // pressed and not yet released: key repeats are not new presses
  };

  // Synchronous, so the combination is free for others once this returns.
  void release(const Grab& g) {
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned v : variants_) XUngrabKey(xdisplay_, g.keycode, g.mask | v, xroot_);
    XSync(xdisplay_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer self) noexcept {
    try {
      return static_cast<X11Hotkeys*>(self)->on_event(*static_cast<XEvent*>(raw));
    } catch (const std::exception& e) {
      kiru::log::target()->error("hot key handler failed: {}", e.what());
      return GDK_FILTER_REMOVE;
    }
  }

  GdkFilterReturn on_event(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event.xkey;
    for (auto& g : grabs_) {
      if (g.keycode != key.keycode) continue;
      if (event.type == KeyPress) {
        if (g.mask != (key.state & kCombinationMask)) continue;
        if (g.down) return GDK_FILTER_REMOVE;
        g.down = true;
        Accelerator fired = g.accelerator;
        dispatch(fired, HotkeyState::Pressed);  // may change grabs_
        return GDK_FILTER_REMOVE;
      }
      // The modifiers may already be up when the key is released.
      if (!g.down) continue;
      g.down = false;
      Accelerator fired = g.accelerator;
      dispatch(fired, HotkeyState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* gdk_display_;
  Display* xdisplay_;
  GdkWindow* root_;
  ::Window xroot_;
  std::vector<unsigned> variants_;
  std::vector<Grab> grabs_;
};

}  // namespace

Result<std::unique_ptr<Hotkeys>> create_hotkeys() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return error(std::string(kNeedsX11));
  return std::unique_ptr<Hotkeys>(std::make_unique<X11Hotkeys>(display));
}

}  // namespace kiru::platform
