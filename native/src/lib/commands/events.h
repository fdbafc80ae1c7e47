#pragma once
// How a command handler announces a stored change: one parameter that
// sends to every window of the running program, or, on a host without an
// application (tests, benchmarks), to the EventSink registered in its state.

#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "lib/commands/dispatch.h"
#include "lib/commands/errors.h"
#include "lib/shell/shell.h"

namespace kiru::commands {

// Sends one event with its payload; payloads keep their key order.
using EventEmitter = std::function<void(std::string_view event, const shell::Json& payload)>;

// Every window of the running application.
inline EventEmitter app_emitter(shell::App& app) {
  return [&app](std::string_view event, const shell::Json& payload) { app.emit(event, payload); };
}

// Where events go on a host without an application.
struct EventSink {
  EventEmitter emit;
};

struct EventsParam {
  using value_type = EventEmitter;
  Result<EventEmitter> read(const Call& call) const {
    if (call.host.app) return app_emitter(*call.host.app);
    if (auto sink = call.host.state ? call.host.state->get<EventSink>() : nullptr) {
      return EventEmitter([sink](std::string_view event, const shell::Json& payload) {
        if (sink->emit) sink->emit(event, payload);
      });
    }
    return error(fmt::format(fmt::runtime(kNoApplication), call.command));
  }
};
constexpr EventsParam app_events() { return {}; }

}  // namespace kiru::commands
