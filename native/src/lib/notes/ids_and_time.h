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
#include "lib/commands/events.h"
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

// Change events go through the commands' event parameter.
using commands::app_emitter;
using commands::EventEmitter;
using commands::EventSink;
constexpr commands::EventsParam change_events() { return commands::app_events(); }

}  // namespace kiru::notes
