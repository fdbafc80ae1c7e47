#include "shell/command_params.h"

#include <fmt/format.h>

#include "core/commands/errors.h"

namespace kiru::commands {

Result<AppParam::value_type> AppParam::read(const Call& call) const {
  if (!call.host.app) return error(fmt::format(fmt::runtime(kNoApplication), call.command));
  return std::ref(*call.host.app);
}

Result<WindowParam::value_type> WindowParam::read(const Call& call) const {
  if (!call.host.app) return error(fmt::format(fmt::runtime(kNoApplication), call.command));
  const std::string& label = call.invocation.window_label;
  if (auto window = call.host.app->get_window(label)) return std::move(*window);
  return error(fmt::format(fmt::runtime(kWindowGone), call.command, label));
}

EventEmitter app_emitter(shell::App& app) {
  return [&app](std::string_view event, const Json& payload) { app.emit(event, payload); };
}

Result<EventEmitter> EventsParam::read(const Call& call) const {
  if (call.host.app) return app_emitter(*call.host.app);
  if (auto sink = call.host.state ? call.host.state->get<EventSink>() : nullptr) {
    return EventEmitter([sink](std::string_view event, const Json& payload) {
      if (sink->emit) sink->emit(event, payload);
    });
  }
  return error(fmt::format(fmt::runtime(kNoApplication), call.command));
}

}  // namespace kiru::commands
