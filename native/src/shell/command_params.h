#pragma once
// The command parameters that reach into the running application: the app
// itself, the window a call came from, and an emitter to every window. The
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

// Every window of the running application.
EventEmitter app_emitter(shell::App& app);

// The app's emitter; without an app, the host's EventSink.
struct EventsParam {
  using value_type = EventEmitter;
  Result<EventEmitter> read(const Call& call) const;
};
constexpr EventsParam app_events() { return {}; }

}  // namespace kiru::commands
