#pragma once
// What the notes and folders writes share: new record ids, the current time
// as the records store it, and the way their change events leave.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands/dispatch.h"
#include "lib/encoding/uuid.h"
#include "lib/result.h"

namespace kiru::notes {

// The system clock reads a time before 1970.
inline constexpr std::string_view kClockBeforeEpoch = "second time provided was later than self";

using encoding::new_uuid_v4;  // record ids

// Whole milliseconds since 1970 (seconds × 1000 plus the milliseconds of the
// rest, rounded down); a time before 1970 fails with kClockBeforeEpoch.
Result<std::int64_t> unix_millis(std::chrono::system_clock::time_point at);
inline Result<std::int64_t> now_millis() { return unix_millis(std::chrono::system_clock::now()); }

// Sends one change event with its payload to every window. Payloads keep
// their key order (records travel whole). Called while the notes lock is
// held; a failed send is the emitter's to swallow.
using EventEmitter = std::function<void(std::string_view event, const shell::Json& payload)>;

// Every window of the running application.
EventEmitter app_emitter(shell::App& app);

// Where events go on a host without an application (tests, benchmarks):
// register one in the host's state registry.
struct EventSink {
  EventEmitter emit;
};

// The command parameter `change_events()`: the application's emitter, or a
// registered EventSink's where no application runs; neither fails like
// app_handle() does.
struct EmitterParam {
  using value_type = EventEmitter;
  Result<EventEmitter> read(const commands::Call& call) const;
};
constexpr EmitterParam change_events() { return {}; }

}  // namespace kiru::notes
