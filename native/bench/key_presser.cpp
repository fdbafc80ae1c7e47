// A long-lived XTest client for the desktop benchmark: one connection to the
// display for the whole run, so a press costs only its own trip to the X
// server, not a program's start and connection as `xdotool key` does.
//
// Reads one chord a line from standard input ("ctrl+shift+Up"), presses and
// releases it, and answers one line: the wall-clock time (CLOCK_REALTIME, ms
// with microseconds) taken just before the chord's key went down, or
// "error: ..." for a line it cannot press. Ends at the end of its input.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

KeySym keysym_of(const std::string& name) {
  if (name == "ctrl" || name == "control") return XK_Control_L;
  if (name == "shift") return XK_Shift_L;
  if (name == "alt") return XK_Alt_L;
  if (name == "super" || name == "cmd") return XK_Super_L;
  return XStringToKeysym(name.c_str());
}

// The key codes of the chord, modifiers first, the key last.
std::optional<std::vector<KeyCode>> chord_codes(Display* display, const std::string& chord) {
  std::vector<KeyCode> codes;
  std::size_t from = 0;
  while (from <= chord.size()) {
    std::size_t plus = chord.find('+', from);
    std::string part = chord.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
    KeySym sym = part.empty() ? NoSymbol : keysym_of(part);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) return std::nullopt;
    codes.push_back(code);
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  if (codes.empty()) return std::nullopt;
  return codes;
}

double wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "key_presser: cannot open the display\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "key_presser: the display has no XTEST extension\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    auto codes = chord_codes(display, line);
    if (!codes) {
      std::printf("error: no such chord %s\n", line.c_str());
      std::fflush(stdout);
      continue;
    }
    for (std::size_t i = 0; i + 1 < codes->size(); ++i) XTestFakeKeyEvent(display, (*codes)[i], True, CurrentTime);
    XSync(display, False);  // the modifiers are down before the key's time is taken
    const double at = wall_ms();
    XTestFakeKeyEvent(display, codes->back(), True, CurrentTime);
    XFlush(display);
    for (std::size_t i = codes->size(); i-- > 0;) XTestFakeKeyEvent(display, (*codes)[i], False, CurrentTime);
    XSync(display, False);
    std::printf("%.3f\n", at);
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
