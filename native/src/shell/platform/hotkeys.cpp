/*
 * Turns accelerator texts into modifier bits plus one key, writes them back in two syntaxes, and
 * keeps the handler of each grabbed combination. The parsed value, not the text, is the key of the
 * handler map, so "Ctrl+K" and "control + k" are one hot key. Registering parses, looks in the
 * map, grabs through the backend and only then stores the handler, which dispatch later finds and
 * runs. The map has no lock and relies on every call coming from the main thread.
 */
#include "shell/platform/hotkeys.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kiru::platform {
namespace {

// The first placeholder takes the whole accelerator as given, the second the trimmed part that
// could not be read. The texts go through fmt::runtime, so a placeholder without an argument is
// not caught at compile time but throws when the message is built.
constexpr std::string_view kEmpty = "Invalid accelerator \"{}\": it is empty";
constexpr std::string_view kEmptyPart = "Invalid accelerator \"{}\": a part is empty";
constexpr std::string_view kUnknownModifier = "Invalid accelerator \"{}\": unknown modifier \"{}\"";
constexpr std::string_view kUnknownKey = "Invalid accelerator \"{}\": unknown key \"{}\"";
constexpr std::string_view kNoKey = "Invalid accelerator \"{}\": no main key after the modifiers";
constexpr std::string_view kKeyNotLast = "Invalid accelerator \"{}\": one main key only, after the modifiers";

// This desktop has no Command key: the CommandOrControl family is Control.
constexpr std::uint8_t kCommandOrControl = modifier::kControl;

// The position is the enum value: entry i names the Key with value i, and both key_name and key_of
// rely on it. A new key must go in at the same place here and in Key.
constexpr std::string_view kKeyNames[] = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "Up", "Down", "Left", "Right",
    "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    "Minus", "Equal", "Comma", "Period", "Slash", "Backslash", "Semicolon", "Quote", "Backquote",
    "BracketLeft", "BracketRight",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9",
    "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter",
    "PrintScreen", "ScrollLock", "Pause",
    "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "MediaPlayPause", "MediaStop", "MediaTrackNext",
    "MediaTrackPrevious",
};
// Catches a name added or left out while MediaTrackPrevious stays the last key; two swapped names
// would still pass.
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(Key::MediaTrackPrevious) + 1);

struct Alias {
  std::string_view name;
  Key key;
};
// Other spellings: the browser's key codes and the characters themselves.
constexpr Alias kKeyAliases[] = {
    {"ArrowUp", Key::Up},          {"ArrowDown", Key::Down},          {"ArrowLeft", Key::Left},
    {"ArrowRight", Key::Right},    {"Return", Key::Enter},            {"Esc", Key::Escape},
    {"Del", Key::Delete},          {"-", Key::Minus},                 {"=", Key::Equal},
    {",", Key::Comma},             {".", Key::Period},                {"/", Key::Slash},
    {"\\", Key::Backslash},        {";", Key::Semicolon},             {"'", Key::Quote},
    {"`", Key::Backquote},         {"[", Key::BracketLeft},           {"]", Key::BracketRight},
    {"VolumeUp", Key::AudioVolumeUp}, {"VolumeDown", Key::AudioVolumeDown}, {"VolumeMute", Key::AudioVolumeMute},
};

struct ModifierName {
  std::string_view name;
  std::uint8_t bits;
};
// Several names share the same bits and the parser ORs them together, so "Ctrl+Cmd+K" comes out
// the same as "Control+K".
constexpr ModifierName kModifiers[] = {
    {"Shift", modifier::kShift},
    {"Control", modifier::kControl},
    {"Ctrl", modifier::kControl},
    {"Alt", modifier::kAlt},
    {"Option", modifier::kAlt},
    {"Super", modifier::kSuper},
    {"Meta", modifier::kSuper},
    {"CommandOrControl", kCommandOrControl},
    {"CmdOrCtrl", kCommandOrControl},
    {"CommandOrCtrl", kCommandOrControl},
    {"CmdOrControl", kCommandOrControl},
    {"Command", kCommandOrControl},
    {"Cmd", kCommandOrControl},
};

// Compares ASCII names without regard to case. The size check keeps b[i] in range, and the casts
// are needed because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The result is a view into the caller's text, valid only as long as that text. All-blank input
// gives an empty view, which the parser tests for.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<std::uint8_t> modifier_bits(std::string_view part) {
  for (const auto& m : kModifiers)
    if (iequals(part, m.name)) return m.bits;
  return std::nullopt;
}

// Relies on the contiguous ranges of Key and checks nothing: offset(Key::A, 10) is Key::K, but the
// caller must keep `by` within the range.
Key offset(Key first, int by) { return static_cast<Key>(static_cast<int>(first) + by); }

// Tries a single letter or digit, then the KeyK and Digit4 forms, then the name table, then the
// aliases. A lone "-" falls through the first steps and is found as an alias.
std::optional<Key> key_of(std::string_view part) {
  auto single = [](std::string_view p) -> std::optional<Key> {
    if (p.size() != 1) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(p[0]);
    if (std::isalpha(c)) return offset(Key::A, std::toupper(c) - 'A');
    if (std::isdigit(c)) return offset(Key::Digit0, c - '0');
    return std::nullopt;
  };
  if (auto k = single(part)) return k;
  // The length is tested before part[3] is read, and it leaves exactly one character for `single`.
  if (istarts_with(part, "Key") && part.size() == 4 && std::isalpha(static_cast<unsigned char>(part[3])))
    return single(part.substr(3));
  if (istarts_with(part, "Digit") && part.size() == 6 && std::isdigit(static_cast<unsigned char>(part[5])))
    return single(part.substr(5));
  for (std::size_t i = 0; i < std::size(kKeyNames); ++i)
    if (iequals(part, kKeyNames[i])) return static_cast<Key>(i);
  for (const auto& alias : kKeyAliases)
    if (iequals(part, alias.name)) return alias.key;
  return std::nullopt;
}

}  // namespace

// A value outside the enum, possible through a cast, gives "?" instead of reading past the table.
std::string_view key_name(Key key) {
  auto index = static_cast<std::size_t>(key);
  return index < std::size(kKeyNames) ? kKeyNames[index] : std::string_view("?");
}

// For a key within Key and the four modifier bits, parse_accelerator reads this text back to the
// same value; "shift+ctrl+k" becomes "Control+Shift+K".
std::string format_accelerator(const Accelerator& accelerator) {
  std::string text;
  auto add = [&](std::uint8_t bit, std::string_view name) {
    if (accelerator.modifiers & bit) {
      text += name;
      text += '+';
    }
  };
  add(modifier::kControl, "Control");
  add(modifier::kAlt, "Alt");
  add(modifier::kShift, "Shift");
  add(modifier::kSuper, "Super");
  text += key_name(accelerator.key);
  return text;
}

std::string portal_trigger(const Accelerator& accelerator) {
  // Both helpers compare enum values, so they hold only while each range in Key stays contiguous.
  // For Key::F5, index(Key::F1) is 4 and the name becomes "F5".
  auto in = [&](Key first, Key last) { return accelerator.key >= first && accelerator.key <= last; };
  auto index = [&](Key first) { return static_cast<int>(accelerator.key) - static_cast<int>(first); };
  std::string key;
  // Keysym names are case-sensitive and the plain letter key is the lower-case one: Key::K is 'a'
  // + 10, "k".
  if (in(Key::A, Key::Z)) key = std::string(1, static_cast<char>('a' + index(Key::A)));
  else if (in(Key::Digit0, Key::Digit9)) key = std::string(1, static_cast<char>('0' + index(Key::Digit0)));
  else if (in(Key::F1, Key::F24)) key = fmt::format("F{}", 1 + index(Key::F1));
  else if (in(Key::Numpad0, Key::Numpad9)) key = fmt::format("KP_{}", index(Key::Numpad0));
  else {
    // Keys whose keysym differs from their accelerator name, if only in case, as "BackSpace" does.
    // A new key of that sort needs a case here, or the default passes its own name on unnoticed.
    switch (accelerator.key) {
      case Key::Space: key = "space"; break;
      case Key::Enter: key = "Return"; break;
      case Key::Backspace: key = "BackSpace"; break;
      case Key::PageUp: key = "Page_Up"; break;
      case Key::PageDown: key = "Page_Down"; break;
      case Key::Minus: key = "minus"; break;
      case Key::Equal: key = "equal"; break;
      case Key::Comma: key = "comma"; break;
      case Key::Period: key = "period"; break;
      case Key::Slash: key = "slash"; break;
      case Key::Backslash: key = "backslash"; break;
      case Key::Semicolon: key = "semicolon"; break;
      case Key::Quote: key = "apostrophe"; break;
      case Key::Backquote: key = "grave"; break;
      case Key::BracketLeft: key = "bracketleft"; break;
      case Key::BracketRight: key = "bracketright"; break;
      case Key::NumpadAdd: key = "KP_Add"; break;
      case Key::NumpadSubtract: key = "KP_Subtract"; break;
      case Key::NumpadMultiply: key = "KP_Multiply"; break;
      case Key::NumpadDivide: key = "KP_Divide"; break;
      case Key::NumpadDecimal: key = "KP_Decimal"; break;
      case Key::NumpadEnter: key = "KP_Enter"; break;
      case Key::PrintScreen: key = "Print"; break;
      case Key::ScrollLock: key = "Scroll_Lock"; break;
      case Key::AudioVolumeUp: key = "XF86AudioRaiseVolume"; break;
      case Key::AudioVolumeDown: key = "XF86AudioLowerVolume"; break;
      case Key::AudioVolumeMute: key = "XF86AudioMute"; break;
      case Key::MediaPlayPause: key = "XF86AudioPlay"; break;
      case Key::MediaStop: key = "XF86AudioStop"; break;
      case Key::MediaTrackNext: key = "XF86AudioNext"; break;
      case Key::MediaTrackPrevious: key = "XF86AudioPrev"; break;
      // Up, Down, Left, Right, Tab, Escape, Delete, Insert, Home, End, Pause:
      // the keysym is the key's own name.
      default: key = std::string(key_name(accelerator.key)); break;
    }
  }
  // Each modifier brings its own "+", so a combination without modifiers is the bare key name.
  std::string text;
  auto add = [&](std::uint8_t bit, std::string_view name) {
    if (accelerator.modifiers & bit) {
      text += name;
      text += '+';
    }
  };
  add(modifier::kControl, "CTRL");
  add(modifier::kAlt, "ALT");
  add(modifier::kShift, "SHIFT");
  add(modifier::kSuper, "LOGO");
  return text + key;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  // Blank text is handled first; otherwise the loop below would report it as an empty part.
  if (trim(text).empty()) return error(fmt::format(fmt::runtime(kEmpty), text));
  std::vector<std::string_view> parts;
  // "Ctrl + K" has its plus at 5, so the parts are "Ctrl" and, from 6 on, "K". After a trailing
  // plus, start equals the text's size, which substr allows, and the empty part is refused. A "+"
  // is therefore always a separator and cannot name a key; NumpadAdd has to be spelled out.
  for (std::size_t start = 0;;) {
    auto plus = text.find('+', start);
    auto part = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (part.empty()) return error(fmt::format(fmt::runtime(kEmptyPart), text));
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator accelerator;
  // Every part but the last must be a modifier. The loop above pushed at least one part, so
  // parts.back() below is valid too.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (auto bits = modifier_bits(parts[i])) {
      accelerator.modifiers |= *bits;
      continue;
    }
    // A readable key in a modifier's place gets its own message: "K+Shift" is told that the key
    // comes last, while "Foo+K" is told that "Foo" is unknown.
    if (key_of(parts[i])) return error(fmt::format(fmt::runtime(kKeyNotLast), text));
    return error(fmt::format(fmt::runtime(kUnknownModifier), text, parts[i]));
  }
  auto last = parts.back();
  // Tested before key_of so that "Control+Shift" is reported as lacking a main key, not as having
  // an unknown key "Shift".
  if (modifier_bits(last)) return error(fmt::format(fmt::runtime(kNoKey), text));
  auto key = key_of(last);
  if (!key) return error(fmt::format(fmt::runtime(kUnknownKey), text, last));
  accelerator.key = *key;
  return accelerator;
}

Result<void> Hotkeys::register_hotkey(std::string_view accelerator, HotkeyHandler handler) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return error(parsed.error());
  // Compares parsed values: with "Ctrl+K" registered, "Cmd+K" is refused here without asking the
  // backend, and the message quotes "Cmd+K".
  if (handlers_.contains(*parsed)) return error(fmt::format(fmt::runtime(kShortcutInUse), accelerator));
  // Grabbing comes before storing, so a refused grab leaves the map as it was and the combination
  // can be tried again.
  if (auto grabbed = grab(*parsed, accelerator); !grabbed) return grabbed;
  handlers_.emplace(*parsed, std::move(handler));
  return {};
}

// The map is asked first, so ungrab runs only for a combination registered here; a second call
// returns false and does not reach the backend.
bool Hotkeys::unregister_hotkey(const Accelerator& accelerator) {
  auto it = handlers_.find(accelerator);
  if (it == handlers_.end()) return false;
  ungrab(accelerator);
  handlers_.erase(it);
  return true;
}

// Any spelling of the combination works, and text that cannot be read gives false just like one
// that is not registered.
bool Hotkeys::unregister_hotkey(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  return parsed && unregister_hotkey(*parsed);
}

bool Hotkeys::is_registered(const Accelerator& accelerator) const { return handlers_.contains(accelerator); }

// An event for a combination no longer in the map is dropped, such as a release that arrives after
// the press handler unregistered it.
void Hotkeys::dispatch(const Accelerator& accelerator, HotkeyState state) {
  auto it = handlers_.find(accelerator);
  if (it == handlers_.end()) return;
  // A copy: the handler may unregister or replace its own combination.
  auto handler = it->second;
  // Registering accepts an empty handler, and calling an empty std::function would throw; such a
  // combination stays grabbed but does nothing.
  if (handler) handler(state);
}

}  // namespace kiru::platform
