#pragma once
// How a module announces a change: one function that sends an event with its
// payload. In the running program it reaches every window, or only the
// window a call came from (app_events() and window_events(),
// shell/command_params.h); on a host without an application (tests,
// benchmarks) it goes to the EventSink registered in the host's state.
//
// A payload may also be sent already written as JSON text (EventText), for
// events large and frequent enough that building a document and serialising
// it again per send shows: the streamed answer's request update. An emitter
// that takes text passes it on as it is; one that only takes values gets it
// parsed back into a value, so every listener hears the same payload.

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.h"

namespace kiru::commands {

// A payload already written as one JSON value (core/encoding/json_text.h):
// compact, valid UTF-8, the bytes answer_text gives for the same value.
struct EventText {
  std::string json;
};

// The value a written payload spells; none (and an error logged) when the
// text is not one JSON value.
std::optional<Json> event_text_value(std::string_view event, const EventText& payload);

// Sends one event with its payload; payloads keep their key order. A failed
// send is the emitter's to ignore.
class EventEmitter {
 public:
  using Value = std::function<void(std::string_view event, const Json& payload)>;
  using Text = std::function<void(std::string_view event, EventText payload)>;

  EventEmitter() = default;
  EventEmitter(std::nullptr_t) {}
  // Any function of an event and a value; its text arrives parsed.
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, EventEmitter> &&
             std::is_invocable_v<const std::remove_cvref_t<F>&, std::string_view, const Json&>)
  EventEmitter(F&& value) : value_(std::forward<F>(value)) {}
  EventEmitter(Value value, Text text) : value_(std::move(value)), text_(std::move(text)) {}

  void operator()(std::string_view event, const Json& payload) const { value_(event, payload); }
  // Sends a written payload: as text when this emitter takes text, else as
  // its value (a text that does not parse is logged and not sent).
  void send_text(std::string_view event, EventText payload) const;

  explicit operator bool() const { return static_cast<bool>(value_); }
  bool takes_text() const { return static_cast<bool>(text_); }

 private:
  Value value_;
  Text text_;
};

// Sends through `emit` when there is one.
inline void send(const EventEmitter& emit, std::string_view event, const Json& payload) {
  if (emit) emit(event, payload);
}
inline void send_text(const EventEmitter& emit, std::string_view event, EventText payload) {
  if (emit) emit.send_text(event, std::move(payload));
}

// Where events go on a host without an application.
struct EventSink {
  EventEmitter emit;  // the events for every window
  // The emitter of the events for one window, by label; without it those
  // go to `emit` as well.
  std::function<EventEmitter(std::string_view window)> window = nullptr;
};

}  // namespace kiru::commands
