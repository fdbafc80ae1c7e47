#pragma once
// What the notes and folders writes share: new record ids, the current time
// as the records store it, and the way their change events leave.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/dispatch.h"
#include "shell/command_params.h"
#include "core/encoding/uuid.h"
#include "core/result.h"
#include "core/time/unix_time.h"

namespace kiru::notes {

using unix_time::kClockBeforeEpoch;  // the system clock reads a time before 1970

using encoding::new_uuid_v4;  // record ids

// The records' timestamps.
using unix_time::now_millis;
using unix_time::unix_millis;

// Change events go through the commands' event parameter.
using commands::app_emitter;
using commands::EventEmitter;
using commands::EventSink;
constexpr commands::EventsParam change_events() { return commands::app_events(); }

}  // namespace kiru::notes
