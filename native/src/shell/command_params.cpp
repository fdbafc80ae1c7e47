/*
 * Resolves the parameters of a command that need the running application, at the time the command
 * is called. With an app in the host, events go through that app; without one, the two event
 * parameters fall back to an EventSink kept in the host's state, and fail only when that is absent
 * too.
 */
#include "shell/command_params.h"

#include <fmt/format.h>

#include "core/commands/errors.h"

namespace kiru::commands {

Result<AppParam::value_type> AppParam::read(const Call& call) const {
  if (!call.host.app) return error(fmt::format(fmt::runtime(kNoApplication), call.command));
  return std::ref(*call.host.app);
}

// Looks the calling window up by label on each call, so a window that has closed by then gives
// kWindowGone.
Result<WindowParam::value_type> WindowParam::read(const Call& call) const {
  if (!call.host.app) return error(fmt::format(fmt::runtime(kNoApplication), call.command));
  const std::string& label = call.invocation.window_label;
  if (auto window = call.host.app->get_window(label)) return std::move(*window);
  return error(fmt::format(fmt::runtime(kWindowGone), call.command, label));
}

// The emitter holds the app by reference and the target by value, so the app must outlive it.
EventEmitter app_emitter(shell::App& app, shell::EventTarget target) {
  return EventEmitter(
      [&app, target](std::string_view event, const Json& payload) { app.emit(event, payload, target); },
      [&app, target](std::string_view event, EventText payload) { app.emit_text(event, std::move(payload), target); });
}

namespace {

std::shared_ptr<EventSink> host_sink(const Call& call) {
  return call.host.state ? call.host.state->get<EventSink>() : nullptr;
}

// Both lambdas share ownership of the sink, which keeps it alive as long as the emitter or a copy
// of it.
EventEmitter sink_emitter(std::shared_ptr<EventSink> sink) {
  return EventEmitter([sink](std::string_view event, const Json& payload) { send(sink->emit, event, payload); },
                      [sink](std::string_view event, EventText payload) { send_text(sink->emit, event, std::move(payload)); });
}

}  // namespace

Result<EventEmitter> EventsParam::read(const Call& call) const {
  if (call.host.app) return app_emitter(*call.host.app);
  if (auto sink = host_sink(call)) return sink_emitter(std::move(sink));
  return error(fmt::format(fmt::runtime(kNoApplication), call.command));
}

Result<EventEmitter> WindowEventsParam::read(const Call& call) const {
  const std::string& label = call.invocation.window_label;
  if (call.host.app) return app_emitter(*call.host.app, shell::EventTarget::window(label));
  if (auto sink = host_sink(call)) {
    // A sink with no per-window factory sends through its common emitter, and the label is
    // dropped.
    if (sink->window) return sink->window(label);
    return sink_emitter(std::move(sink));
  }
  return error(fmt::format(fmt::runtime(kNoApplication), call.command));
}

}  // namespace kiru::commands
