#pragma once
// Global hot keys: key combinations that reach the app while another
// application has the focus. Accelerator texts such as
// "CommandOrControl+Shift+K" are read here, toolkit-free; the desktop backend
// (linux/hotkeys.x11.cpp) grabs the combinations with the system.
//
// Accelerator grammar: parts joined by "+", white space around a part
// ignored; zero or more modifiers, then exactly one key, last. Names are read
// without regard to case.
//   modifiers  Shift | Control, Ctrl | Alt, Option | Super, Meta |
//              CommandOrControl, CmdOrCtrl, CommandOrCtrl, CmdOrControl, Command, Cmd
//              (the CommandOrControl family is Control here; Command and Cmd
//              read the same, as the settings view turns them into
//              CommandOrControl before it registers them)
//   keys       A-Z (also KeyA-KeyZ), 0-9 (also Digit0-Digit9), F1-F24,
//              Up Down Left Right (also ArrowUp ...), Space, Enter (Return), Tab,
//              Escape (Esc), Backspace, Delete (Del), Insert, Home, End, PageUp,
//              PageDown, Minus (-), Equal (=), Comma (,), Period (.), Slash (/),
//              Backslash (\), Semicolon (;), Quote ('), Backquote (`),
//              BracketLeft ([), BracketRight (]), Numpad0-Numpad9, NumpadAdd,
//              NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal,
//              NumpadEnter, PrintScreen, ScrollLock, Pause, AudioVolumeUp,
//              AudioVolumeDown, AudioVolumeMute, MediaPlayPause, MediaStop,
//              MediaTrackNext, MediaTrackPrevious

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiru::platform {

namespace modifier {
inline constexpr std::uint8_t kShift = 1 << 0;
inline constexpr std::uint8_t kControl = 1 << 1;
inline constexpr std::uint8_t kAlt = 1 << 2;
inline constexpr std::uint8_t kSuper = 1 << 3;
}  // namespace modifier

// The main key of a combination. Ranges (letters, digits, function keys,
// numpad digits) are contiguous so backends can map them by offset.
enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Up, Down, Left, Right,
  Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  Minus, Equal, Comma, Period, Slash, Backslash, Semicolon, Quote, Backquote, BracketLeft, BracketRight,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter,
  PrintScreen, ScrollLock, Pause,
  AudioVolumeUp, AudioVolumeDown, AudioVolumeMute, MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
};

// A key combination: modifier bits and one key.
struct Accelerator {
  std::uint8_t modifiers = 0;
  Key key = Key::A;
  auto operator<=>(const Accelerator&) const = default;
};

// The key's name in accelerators ("K", "4", "F5", "Up", "Slash" ...).
std::string_view key_name(Key key);
// Canonical text, modifiers in the order Control, Alt, Shift, Super: "Control+Shift+K".
std::string format_accelerator(const Accelerator& accelerator);

// Reads an accelerator; fails with a text naming what could not be read.
Result<Accelerator> parse_accelerator(std::string_view text);

// Refusal of a combination already held, by this app or by another program.
inline constexpr std::string_view kShortcutInUse = "Shortcut '{}' is already in use";

enum class HotkeyState { Pressed, Released };
using HotkeyHandler = std::function<void(HotkeyState)>;

// The app's grabbed combinations and their handlers. Main thread only: every
// call, and every handler call, happens there. A held key calls its handler
// once with Pressed, and once with Released when it is let go.
class Hotkeys {
 public:
  virtual ~Hotkeys() = default;

  // Reads the accelerator and grabs its combination. Fails with the reader's
  // text, with "Shortcut '{}' is already in use" (the accelerator as given)
  // when this app or another program holds the combination, or with the
  // backend's own text.
  Result<void> register_hotkey(std::string_view accelerator, HotkeyHandler handler);
  // Releases a combination; false when it was not registered.
  bool unregister_hotkey(const Accelerator& accelerator);
  bool unregister_hotkey(std::string_view accelerator);
  bool is_registered(const Accelerator& accelerator) const;

 protected:
  // Grabs with the system; `text` is the accelerator as given, for messages.
  virtual Result<void> grab(const Accelerator& accelerator, std::string_view text) = 0;
  virtual void ungrab(const Accelerator& accelerator) = 0;
  // Called by the backend for a press or release of a grabbed combination.
  void dispatch(const Accelerator& accelerator, HotkeyState state);

 private:
  std::map<Accelerator, HotkeyHandler> handlers_;
};

// The desktop's hot keys, on the display the toolkit opened. Main thread,
// after the toolkit is initialised.
Result<std::unique_ptr<Hotkeys>> create_hotkeys();

// The combination in the desktop portals' trigger syntax (the XDG shortcuts
// format): modifiers CTRL, ALT, SHIFT, LOGO in that order, then the key's
// XKB keysym name: "CTRL+SHIFT+l", "CTRL+1", "LOGO+Page_Up", "XF86AudioMute".
std::string portal_trigger(const Accelerator& accelerator);

// One shortcut of a set bound by id.
struct ShortcutBinding {
  std::string id;
  std::string description;
  Accelerator accelerator;
};

// A desktop that binds the app's shortcuts as one set, each under an id, and
// reports them by id (the GlobalShortcuts portal of Wayland sessions). The
// desktop may let the user change the triggers; the ids stay.
class ShortcutSet {
 public:
  virtual ~ShortcutSet() = default;
  // Replaces the whole bound set; on failure the previous set stays bound.
  // Blocks for the desktop's answer, at most the backend's own wait.
  virtual Result<void> bind(const std::vector<ShortcutBinding>& set) = 0;
};

// Called on the main thread with a shortcut's id.
using ShortcutSetHandler = std::function<void(const std::string& id, HotkeyState)>;

struct PortalShortcutOptions {
  // How long one portal call waits for the desktop's answer.
  std::chrono::milliseconds answer_wait{10000};
};

// The desktop's GlobalShortcuts portal, with one session opened; fails with
// the reason when this is no Wayland session, or the session bus has no
// portal, or the portal lacks the interface or refuses the session. Any thread.
Result<std::unique_ptr<ShortcutSet>> create_portal_shortcuts(ShortcutSetHandler handler,
                                                             PortalShortcutOptions options = {});

}  // namespace kiru::platform
