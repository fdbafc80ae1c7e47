#include "shell/core_areas.h"

#include <limits>

#include <fmt/format.h>

#include "core/commands/arguments.h"

namespace kiru::shell {
namespace {

// The window a call names with "label", else the calling window.
Result<Window> target_window(App& app, const Invocation& call) {
  auto named = commands::read_argument<std::optional<std::string>>(call.command, "label", commands::Payload::json(call.args));
  if (!named) return error(named.error());
  const std::string& label = named->has_value() ? **named : call.window_label;
  if (auto window = app.get_window(label)) return *window;
  return error(fmt::format("window '{}' not found", label));
}

Result<int> int_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return error(fmt::format("missing or invalid `{}`", key));
  const double value = it->get<double>();
  // Also refuses NaN: no comparison holds for it.
  if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
    return error(fmt::format("missing or invalid `{}`", key));
  return static_cast<int>(value);
}

// Positions and sizes arrive as {x, y} / {width, height}, optionally wrapped
// in {"value": ...} and in {"Physical": ...} (screen pixels) or
// {"Logical": ...} (points); unwrapped, they are points.
struct Unwrapped {
  const Json& value;
  bool physical = false;
};
Unwrapped unwrap_value(const Json& args) {
  const Json* value = &args;
  if (auto it = value->find("value"); it != value->end() && it->is_object()) value = &*it;
  if (auto it = value->find("Physical"); it != value->end() && it->is_object()) return {*it, true};
  if (auto it = value->find("Logical"); it != value->end() && it->is_object()) return {*it, false};
  return {*value, false};
}

template <class T>
void answer_value(Responder& reply, Result<T> result, Json (*to_json)(const T&)) {
  if (result) reply.resolve(to_json(*result));
  else reply.reject(result.error());
}

void answer(Responder& reply, Result<void> result) {
  if (result) reply.resolve(nullptr);
  else reply.reject(result.error());
}

Json position_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
Json size_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
Json scale_json(const double& s) { return s; }
Json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name ? Json(*m->name) : Json()},
          {"size", size_json(m->size)},
          {"position", position_json(m->position)},
          {"scaleFactor", m->scale},
          {"workArea", {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}}};
}

}  // namespace

bool WindowArea::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  if (op == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& w : app.windows()) labels.push_back(w.label());
    reply.resolve(std::move(labels));
    return true;
  }
  auto window = target_window(app, call);
  if (!window) {
    reply.reject(window.error());
    return true;
  }
  const Window& w = *window;
  const auto& options = w.options();
  if (op == "show") answer(reply, w.show());
  else if (op == "hide") answer(reply, w.hide());
  else if (op == "center") answer(reply, w.center());
  else if (op == "start_dragging") answer(reply, w.start_dragging());
  else if (op == "set_position") {
    auto [v, physical] = unwrap_value(call.args);
    auto x = int_arg(v, "x"), y = int_arg(v, "y");
    if (!x || !y) reply.reject(!x ? x.error() : y.error());
    else answer(reply, physical ? w.set_physical_position(*x, *y) : w.set_position(*x, *y));
  } else if (op == "set_size") {
    auto [v, physical] = unwrap_value(call.args);
    auto width = int_arg(v, "width"), height = int_arg(v, "height");
    if (!width || !height) reply.reject(!width ? width.error() : height.error());
    else answer(reply, physical ? w.set_physical_size(*width, *height) : w.set_size(*width, *height));
  } else if (op == "inner_position" || op == "outer_position") answer_value(reply, w.outer_position(), position_json);
  else if (op == "inner_size") answer_value(reply, w.inner_size(), size_json);
  else if (op == "outer_size") answer_value(reply, w.outer_size(), size_json);
  else if (op == "scale_factor") answer_value(reply, w.scale_factor(), scale_json);
  else if (op == "current_monitor") answer_value(reply, w.current_monitor(), monitor_json);
  else if (op == "primary_monitor") answer_value(reply, w.primary_monitor(), monitor_json);
  else if (op == "is_visible") reply.resolve(w.is_visible());
  else if (op == "is_focused") reply.resolve(w.is_focused());
  else if (op == "title") reply.resolve(w.title());
  else if (op == "is_decorated") reply.resolve(options.decorations);
  else if (op == "is_resizable") reply.resolve(options.resizable);
  else if (op == "is_maximizable") reply.resolve(options.maximizable);
  else if (op == "is_minimizable") reply.resolve(options.minimizable);
  else if (op == "is_closable") reply.resolve(options.closable);
  else if (op == "is_always_on_top") reply.resolve(options.always_on_top);
  else if (op == "is_fullscreen" || op == "is_minimized" || op == "is_maximized") reply.resolve(false);
  else if (op == "is_enabled") reply.resolve(true);
  else return false;
  return true;
}

bool AppArea::handle(App& app, std::string_view op, const Invocation&, Responder& reply) {
  const auto& identity = app.context().config.identity;
  if (op == "version") reply.resolve(identity.version);
  else if (op == "name") reply.resolve(identity.product_name);
  else if (op == "identifier") reply.resolve(identity.identifier);
  else if (op == "supports_multiple_windows") reply.resolve(true);
  else return false;
  return true;
}

}  // namespace kiru::shell
