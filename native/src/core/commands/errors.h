#pragma once
// The texts the command layer answers with, word for word what the UI
// receives. Every argument failure reaches the page as kInvalidArgs with the
// key, the command name and one of the inner texts below.

#include <concepts>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_describe.h"

namespace kiru::commands {

// key, command, inner text
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
// parameter name, command
inline constexpr std::string_view kStateNotManaged =
    "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command";

// Inner texts of kInvalidArgs.
// command, key
inline constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
// command, key
inline constexpr std::string_view kMissingRequiredKey = "command {} missing required key {}";
// what was found, what was expected
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
// the value found, what was expected
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
// the string found, the accepted names
inline constexpr std::string_view kUnknownVariant = "unknown variant `{}`, expected {}";
// field
inline constexpr std::string_view kMissingField = "missing field `{}`";

// Only where no shell runs (tests, benchmarks): a host without an app.
// command
inline constexpr std::string_view kNoApplication =
    "command {} needs the application handle, which this host does not provide";
// command, window label
inline constexpr std::string_view kWindowGone = "command {} was called from window `{}`, which no longer exists";

inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format(fmt::runtime(kInvalidArgs), key, command, inner);
}
inline std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(fmt::runtime(kStateNotManaged), field, command);
}
inline std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format(fmt::runtime(kBytesPayload), command, key);
}
inline std::string missing_required_key(std::string_view command, std::string_view key) {
  return fmt::format(fmt::runtime(kMissingRequiredKey), command, key);
}
// kInvalidType / kInvalidValue for the value found (named by describe_json).
// Settings and other stored records read with the same texts.
template <class J>
  requires std::same_as<J, nlohmann::json> || std::same_as<J, nlohmann::ordered_json>
std::string invalid_type(const J& found, std::string_view expected) {
  return fmt::format(fmt::runtime(kInvalidType), describe_json(found), expected);
}
template <class J>
  requires std::same_as<J, nlohmann::json> || std::same_as<J, nlohmann::ordered_json>
std::string invalid_value(const J& found, std::string_view expected) {
  return fmt::format(fmt::runtime(kInvalidValue), describe_json(found), expected);
}
inline std::string missing_field(std::string_view field) { return fmt::format(fmt::runtime(kMissingField), field); }

}  // namespace kiru::commands
