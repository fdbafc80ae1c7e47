#pragma once
// How a module announces a change: one function that sends an event with its
// payload. In the running program it reaches every window (app_events(),
// shell/command_params.h); on a host without an application (tests,
// benchmarks) it goes to the EventSink registered in the host's state.

#include <functional>
#include <string_view>

#include "core/json.h"

namespace kiru::commands {

// Sends one event with its payload; payloads keep their key order. A failed
// send is the emitter's to ignore.
using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;

// Where events go on a host without an application.
struct EventSink {
  EventEmitter emit;
};

}  // namespace kiru::commands
