#pragma once
// How a module announces a change: one function that sends an event with its
// payload. In the running program it reaches every window, or only the
// window a call came from (app_events() and window_events(),
// shell/command_params.h); on a host without an application (tests,
// benchmarks) it goes to the EventSink registered in the host's state.

#include <functional>
#include <string_view>

#include "core/json.h"

namespace kiru::commands {

// Sends one event with its payload; payloads keep their key order. A failed
// send is the emitter's to ignore.
using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

// Sends through `emit` when there is one.
inline void send(const EventEmitter& emit, std::string_view event, const Json& payload) {
  if (emit) emit(event, payload);
}

// Where events go on a host without an application.
struct EventSink {
  EventEmitter emit;  // the events for every window
  // The emitter of the events for one window, by label; without it those
  // go to `emit` as well.
  std::function<EventEmitter(std::string_view window)> window = nullptr;
};

}  // namespace kiru::commands
