#include "core/commands/events.h"

#include "core/commands/dispatch.h"
#include "core/logging/log.h"

namespace kiru::commands {

std::optional<Json> event_text_value(std::string_view event, const EventText& payload) {
  Json value = Json::parse(payload.json, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  // Written payloads come from the text writer; one that does not parse is
  // a fault of its writer, and listeners never get half an event.
  log::target(kLogTarget)->error("event {} not sent: its payload is not one JSON value", event);
  return std::nullopt;
}

void EventEmitter::send_text(std::string_view event, EventText payload) const {
  if (text_) return text_(event, std::move(payload));
  if (!value_) return;
  if (auto value = event_text_value(event, payload)) value_(event, *value);
}

}  // namespace kiru::commands
