#pragma once
// One message a page posts to the bridge, read before anything acts on it.
// The text is bounded in size and in nesting before it is parsed (parsing
// and every later copy of the value recurse), it is parsed without
// exceptions, the window's key is checked first, then the type of each
// field. Toolkit-free, so it runs in unit tests and under the fuzzer.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kiru::shell {

inline constexpr std::size_t kMaxBridgeMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxBridgeNesting = 256;

// Texts a page receives for a message refused here.
// size, limit
inline constexpr std::string_view kBridgeMessageTooLarge =
    "bridge message refused: {} bytes is more than the limit of {} bytes";
// limit
inline constexpr std::string_view kBridgeMessageTooDeep = "bridge message refused: nested deeper than {} levels";
inline constexpr std::string_view kBridgeMessageNotText = "invalid bridge message: expected a JSON text";
inline constexpr std::string_view kBridgeMessageNotJson = "invalid bridge message: not JSON";
inline constexpr std::string_view kBridgeMessageNotObject = "invalid bridge message: expected an object";
// field, inner text ("invalid type: integer `5`, expected a string")
inline constexpr std::string_view kBridgeMessageField = "invalid bridge message: field `{}`: {}";
// A message without this window's key whose command is no name either.
inline constexpr std::string_view kBridgeMessageForeign = "bridge message refused: not sent by the app's own page";

struct BridgeLimits {
  std::size_t max_bytes = kMaxBridgeMessageBytes;
  std::size_t max_nesting = kMaxBridgeNesting;  // an object or array counts one level
};

struct BridgeMessage {
  // Carries this window's key, which only the script we inject knows. A
  // message without it is read no further than its command name, and access
  // control refuses it.
  bool keyed = false;
  std::string command;
  Json args = Json::object();
};

// Reads {cmd, args, key}: cmd a string, args an object (absent: empty), key
// a string. An error is the whole text the page receives.
Result<BridgeMessage> read_bridge_message(std::string_view text, std::string_view window_key,
                                          const BridgeLimits& limits = {});

// How deep arrays and objects nest in a JSON text, counted without parsing
// (strings and their escapes skipped); stops counting once past `stop_above`.
std::size_t json_nesting(std::string_view text, std::size_t stop_above);

}  // namespace kiru::shell
