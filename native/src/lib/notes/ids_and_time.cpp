#include "lib/notes/ids_and_time.h"

#include <array>

#include <fmt/format.h>

#include "lib/commands/errors.h"

namespace kiru::notes {

Result<std::int64_t> unix_millis(std::chrono::system_clock::time_point at) {
  const auto since_epoch = at.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return error(std::string(kClockBeforeEpoch));
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

EventEmitter app_emitter(shell::App& app) {
  return [&app](std::string_view event, const shell::Json& payload) { app.emit(event, payload); };
}

Result<EventEmitter> EmitterParam::read(const commands::Call& call) const {
  if (call.host.app) return app_emitter(*call.host.app);
  if (auto sink = call.host.state ? call.host.state->get<EventSink>() : nullptr) {
    return EventEmitter([sink](std::string_view event, const shell::Json& payload) {
      if (sink->emit) sink->emit(event, payload);
    });
  }
  return error(fmt::format(fmt::runtime(commands::kNoApplication), call.command));
}

}  // namespace kiru::notes
