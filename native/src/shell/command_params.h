#pragma once
// The command parameters that reach into the running application: the app
// itself, the window a call came from, and emitters to every window and to
// the calling one. The
// dispatcher carries the app as an opaque handle (core/commands/dispatch.h);
// these open it.

#include <functional>

#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "shell/shell.h"

namespace kiru::commands {

struct AppParam {
  using value_type = std::reference_wrapper<shell::App>;
  Result<value_type> read(const Call& call) const;
};
constexpr AppParam app_handle() { return {}; }

struct WindowParam {
  using value_type = shell::Window;
  Result<value_type> read(const Call& call) const;
};
constexpr WindowParam calling_window() { return {}; }

// The running application's events: to every window, or to the target's.
EventEmitter app_emitter(shell::App& app, shell::EventTarget target = shell::EventTarget::all());

// The app's emitter to every window; without an app, the host's EventSink.
struct EventsParam {
  using value_type = EventEmitter;
  Result<EventEmitter> read(const Call& call) const;
};
constexpr EventsParam app_events() { return {}; }

// The app's emitter to the calling window only, which still receives them
// when it has closed meanwhile (they then reach nobody); without an app, the
// host's EventSink for that window.
struct WindowEventsParam {
  using value_type = EventEmitter;
  Result<EventEmitter> read(const Call& call) const;
};
constexpr WindowEventsParam window_events() { return {}; }

}  // namespace kiru::commands
