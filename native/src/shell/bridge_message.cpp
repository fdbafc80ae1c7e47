/*
 * Turns the raw text a page posts into a BridgeMessage, or into the error text that page receives.
 * read_bridge_message runs from the cheapest check to the dearest: byte count, then the
 * json_nesting scan, then the parse, then key, command and arguments. What is read after the parse
 * depends on whether the key matched.
 */
#include "shell/bridge_message.h"

#include <fmt/format.h>

#include "core/commands/arguments.h"

namespace kiru::shell {

// One pass with no recursion, so hostile depth costs no stack here. Brackets inside strings don't
// count: `[{"a":"]]"}]` gives 2. With stop_above 256 the scan ends at the 257th open level and
// returns 257.
std::size_t json_nesting(std::string_view text, std::size_t stop_above) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        if (deepest > stop_above) return deepest;
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned depth below zero; malformed text is left for
        // the parser to refuse.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view window_key,
                                          const BridgeLimits& limits) {
  if (text.size() > limits.max_bytes)
    return error(fmt::format(fmt::runtime(kBridgeMessageTooLarge), text.size(), limits.max_bytes));
  if (json_nesting(text, limits.max_nesting) > limits.max_nesting)
    return error(fmt::format(fmt::runtime(kBridgeMessageTooDeep), limits.max_nesting));

  Json message;
  try {
    message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return error(std::string(kBridgeMessageNotJson));
  }
  if (message.is_discarded()) return error(std::string(kBridgeMessageNotJson));
  if (!message.is_object()) return error(std::string(kBridgeMessageNotObject));

  BridgeMessage out;
  // The key first: a message without it gets nothing read beyond its name.
  auto key = message.find("key");
  // An empty window_key matches nothing, not even an empty key in the message. The is_string test
  // must come before get_ref, which throws on another type.
  out.keyed = key != message.end() && key->is_string() && !window_key.empty() &&
              key->get_ref<const std::string&>() == window_key;

  auto field_error = [](std::string_view field, const Json& found, std::string_view expected) {
    return error(fmt::format(fmt::runtime(kBridgeMessageField), field, commands::invalid_type(found, expected)));
  };
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    // Without the key the sender gets one general text and no detail about the field.
    if (!out.keyed) return error(std::string(kBridgeMessageForeign));
    if (cmd == message.end())
      return error(fmt::format(fmt::runtime(kBridgeMessageField), "cmd", commands::missing_field("cmd")));
    return field_error("cmd", *cmd, "a string");
  }
  out.command = cmd->get<std::string>();
  // A message without the key leaves with its command name and the default empty args.
  if (!out.keyed) return out;

  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) return field_error("args", *args, "a map");
    out.args = std::move(*args);
  }
  return out;
}

}  // namespace kiru::shell
