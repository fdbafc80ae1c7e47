/*
 * Answers the operations pages call on windows, the app, paths, images, resources and web views.
 * Each handle matches the operation name, reads its arguments from the call and settles the
 * Responder; false means the name is not one of its own and the reply is untouched. True means the
 * reply is settled or, for image work that blocks, handed to a pool task that settles it later.
 * Small converters turn shell results into the JSON shapes pages receive, and failures become
 * rejections carrying the error's text.
 */
#include "shell/core_areas.h"

#include <filesystem>
#include <limits>
#include <memory>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/commands/arguments.h"
#include "core/runtime/runtime.h"
#include "shell/image_resources.h"
#include "shell/path_ops.h"
#include "shell/platform/resource_dir.h"

namespace kiru::shell {
namespace {

// The window a call names with "label", else the calling window.
Result<Window> target_window(App& app, const Invocation& call) {
  // A label of the wrong type is an error of its own; it does not fall back to the calling window.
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
  // Points into the call's arguments, so it must not outlive them.
  const Json& value;
  bool physical = false;
};
// Peels at most one "value" layer and then one unit layer. {"value": {"Physical": {"x": 10, "y":
// 20}}} yields the inner {x, y} with physical true, while a plain {"x": 10, "y": 20} comes back as
// it is with physical false. A layer whose content is not an object is ignored, and the reader of
// the fields then reports what is missing.
Unwrapped unwrap_value(const Json& args) {
  const Json* value = &args;
  if (auto it = value->find("value"); it != value->end() && it->is_object()) value = &*it;
  if (auto it = value->find("Physical"); it != value->end() && it->is_object()) return {*it, true};
  if (auto it = value->find("Logical"); it != value->end() && it->is_object()) return {*it, false};
  return {*value, false};
}

// T is deduced from both the result and the converter, so a converter must take exactly a const
// reference to the result's type. That is why scale_json takes a double by reference.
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
// No monitor is a successful answer of null, not an error; a monitor without a name keeps its
// "name" key with null.
Json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name ? Json(*m->name) : Json()},
          {"size", size_json(m->size)},
          {"position", position_json(m->position)},
          {"scaleFactor", m->scale},
          {"workArea", {{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}}}};
}

Json monitors_json(const std::vector<Monitor>& monitors) {
  // Starting from an array makes an empty list answer [] rather than null. Each Monitor converts
  // to the optional that monitor_json takes.
  Json out = Json::array();
  for (const auto& m : monitors) out.push_back(monitor_json(m));
  return out;
}
Json text_json(const std::string& s) { return s; }

Result<double> number_arg(const Invocation& call, std::string_view key) {
  return commands::read_argument<double>(call.command, key, commands::Payload::json(call.args));
}

// Any name other than the first two is taken as fullscreen, so the caller must pass only the three
// state operations.
Json state_flag(const Window::State& s, std::string_view op) {
  if (op == "is_maximized") return s.maximized;
  if (op == "is_minimized") return s.minimized;
  return s.fullscreen;
}

}  // namespace

bool WindowArea::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  // Handled before the target lookup because it concerns no single window and must work whatever
  // label the call carries.
  if (op == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& w : app.windows()) labels.push_back(w.label());
    reply.resolve(std::move(labels));
    return true;
  }
  // The window is resolved before the operation name is matched, so an unknown label rejects the
  // call whichever operation it names.
  auto window = target_window(app, call);
  if (!window) {
    reply.reject(window.error());
    return true;
  }
  const Window& w = *window;
  // Decorations, resizing, the title bar buttons and always-on-top are answered from these
  // options, without asking the toolkit.
  const auto& options = w.options();
  if (op == "show") answer(reply, w.show());
  else if (op == "hide") answer(reply, w.hide());
  else if (op == "center") answer(reply, w.center());
  else if (op == "start_dragging") answer(reply, w.start_dragging());
  else if (op == "set_position") {
    // v refers into call.args, which stays alive for the whole call. The unit found here picks the
    // setter: {"Physical": {"x": 100, "y": 50}} goes to set_physical_position, the same pair
    // unwrapped to set_position.
    auto [v, physical] = unwrap_value(call.args);
    auto x = int_arg(v, "x"), y = int_arg(v, "y");
    if (!x || !y) reply.reject(!x ? x.error() : y.error());
    else answer(reply, physical ? w.set_physical_position(*x, *y) : w.set_position(*x, *y));
  } else if (op == "set_size") {
    auto [v, physical] = unwrap_value(call.args);
    auto width = int_arg(v, "width"), height = int_arg(v, "height");
    // Both fields are read first, and when both are bad the page hears about the width.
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
  else if (op == "is_fullscreen" || op == "is_minimized" || op == "is_maximized") {
    // One state query serves all three operations, and state_flag picks the field by name.
    if (auto state = w.state()) reply.resolve(state_flag(*state, op));
    else reply.reject(state.error());
  } else if (op == "is_enabled") reply.resolve(true);
  else if (op == "available_monitors") answer_value(reply, w.available_monitors(), monitors_json);
  else if (op == "monitor_from_point") {
    // Read as doubles, so a fractional point reaches monitor_from_point uncut, unlike the int_arg
    // values above.
    auto x = number_arg(call, "x"), y = number_arg(call, "y");
    if (!x || !y) reply.reject(!x ? x.error() : y.error());
    else answer_value(reply, w.monitor_from_point(*x, *y), monitor_json);
  } else if (op == "cursor_position") answer_value(reply, w.cursor_position(), position_json);
  else if (op == "theme") answer_value(reply, w.theme(), text_json);
  else if (op == "internal_toggle_maximize") answer(reply, w.toggle_maximize());
  else return false;  // activity_name, scene_identifier: phone platforms' notions
  return true;
}

bool AppArea::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  const auto& identity = app.context().config.identity;
  if (op == "version") reply.resolve(identity.version);
  else if (op == "name") reply.resolve(identity.product_name);
  else if (op == "identifier") reply.resolve(identity.identifier);
  else if (op == "supports_multiple_windows") reply.resolve(true);
  // The shell is built with the app from the same tree: one version.
  else if (op == "shell_version") reply.resolve(identity.version);
  // This build runs as built, from no installer's package.
  else if (op == "bundle_type") reply.resolve(nullptr);
  else if (op == "register_listener" || op == "remove_listener") {
    // The only application events of this kind are a phone's back button,
    // which a desktop never sends: a listener is accepted and never called.
    auto event = commands::read_argument<std::string>(call.command, "event", commands::Payload::json(call.args));
    if (!event) reply.reject(event.error());
    else if (event->empty()) reply.reject("missing event name");
    else reply.resolve(nullptr);
  } else return false;
  return true;
}

// Collects the folders afresh on each call and leaves the operation itself to path_operation,
// whose empty result means the name is unknown.
bool PathArea::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  AppFolders folders;
  folders.identifier = app.context().config.identity.identifier;
  folders.data = app.data_dir();
  folders.log = app.log_dir();
  folders.resources = platform::resource_dir();
  std::error_code ec;
  // The error_code overload doesn't throw, for instance when the working directory has been
  // deleted; the root then stands in for it.
  folders.working = std::filesystem::current_path(ec);
  if (ec) folders.working = "/";
  auto answer = path_operation(call.command, op, call.args, folders);
  if (!answer) return false;
  reply.settle(std::move(*answer));
  return true;
}

namespace {

void settle_text(Responder& reply, Result<commands::AnswerText> answer) {
  if (answer) reply.resolve_text(std::move(*answer));
  else reply.reject(answer.error());
}

// Shared by the image and resources areas. Operations that don't block are answered here, before
// returning; the others are posted to the blocking pool so that the calling thread is not held up.
bool image_or_resource(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  ImageResources& resources = app.image_resources();
  if (!image_operation_blocks(op)) {
    // Work done in place gets no decoder; only the pool task is given the app's.
    auto answer = image_operation(call.command, op, call.args, call.window_label, resources, nullptr);
    if (!answer) return false;
    settle_text(reply, std::move(*answer));
    return true;
  }
  // The caller's reply is moved from here on, so only the task may settle it. Shared ownership
  // lets the task settle it through a const capture, in the normal path as well as in the catch.
  auto shared = std::make_shared<Responder>(std::move(reply));
  // The task may run after this call has returned, so the command, operation, arguments and window
  // label are copied; op is only a view and becomes a string. The image resources are captured by
  // reference and must outlive the task.
  boost::asio::post(app.runtime().blocking(), [&resources, shared, command = call.command, op = std::string(op),
                                               args = call.args, owner = call.window_label,
                                               decoder = app.image_decoder()] {
    try {
      auto answer = image_operation(command, op, args, owner, resources, decoder);
      if (answer) settle_text(*shared, std::move(*answer));
    } catch (const std::exception& e) {
      // An exception must not leave the pool task; the page gets it as a rejection instead.
      shared->reject(fmt::format("the image could not be read: {}", e.what()));
    }
  });
  return true;
}

}  // namespace

bool ImageArea::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  // image_or_resource doesn't know which area called it, so this list keeps "close" out of the
  // image area, as the test in ResourcesArea keeps image names out of that one.
  if (op != "new" && op != "from_bytes" && op != "from_path" && op != "rgba" && op != "size") return false;
  return image_or_resource(app, op, call, reply);
}

bool ResourcesArea::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  if (op != "close") return false;
  return image_or_resource(app, op, call, reply);
}

// Views are derived from windows: each entry repeats the window's label as both the view's and its
// window's, and the size is the window's inner size.
bool WebviewArea::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  if (op == "get_all_webviews") {
    Json views = Json::array();
    for (const auto& w : app.windows()) views.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
    reply.resolve(std::move(views));
    return true;
  }
  // internal_toggle_devtools: the app ships without developer tools.
  if (op != "webview_position" && op != "webview_size") return false;
  auto window = target_window(app, call);
  if (!window) reply.reject(window.error());
  else if (op == "webview_size") answer_value(reply, window->inner_size(), size_json);
  else reply.resolve(position_json(PhysicalPosition{0, 0}));  // its window's top left corner
  return true;
}

}  // namespace kiru::shell
