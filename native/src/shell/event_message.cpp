/*
 * Builds the JSON text of a pushed event and the script call that carries such a text, each in a
 * string whose size is reserved up front.
 */
#include "shell/event_message.h"

#include "core/encoding/json_text.h"

namespace kiru::shell {

std::string event_message(std::string_view event, std::string_view payload_json,
                          const std::optional<std::string>& target_label) {
  JsonTextWriter out;
  out.reserve(payload_json.size() + event.size() + 48);
  // The payload is spliced in unparsed, so it must already be exactly one valid JSON value; a
  // malformed one spoils the whole message.
  out.begin_object().field("event", event).key("payload").raw(payload_json).field("target", target_label).end_object();
  return std::move(out).take();
}

std::string dispatch_script(std::string_view message) {
  static constexpr std::string_view kOpen = "window.__KIRU_IPC_DISPATCH__&&window.__KIRU_IPC_DISPATCH__(";
  std::string script;
  // Quotes and backslashes are most of what a message needs escaped.
  script.reserve(kOpen.size() + message.size() + message.size() / 8 + 8);
  script.append(kOpen);
  append_json_string(script, message);
  script.push_back(')');
  return script;
}

}  // namespace kiru::shell
