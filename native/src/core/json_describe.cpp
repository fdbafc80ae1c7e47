/*
 * Maps a JSON value to a short phrase by its type. One template serves both nlohmann types,
 * key-sorted and insertion-ordered, so their wording is the same.
 */
#include "core/json_describe.h"

#include <fmt/format.h>

namespace kiru {
namespace {

template <class J>
std::string describe(const J& value) {
  switch (value.type()) {
    case J::value_t::null:
      return "null";
    case J::value_t::boolean:
      return fmt::format("boolean `{}`", value.template get<bool>());
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case J::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case J::value_t::string:
      // The replace handler has to be passed, because dump throws on invalid UTF-8 by default; -1
      // keeps the output compact.
      return "string " + value.dump(-1, ' ', false, J::error_handler_t::replace);
    // Containers are named without their contents, so a large value cannot swell the message.
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    case J::value_t::binary:
      return "byte array";
    case J::value_t::discarded:
      break;
  }
  return "no value";
}

}  // namespace

std::string describe_json(const nlohmann::json& value) { return describe(value); }
std::string describe_json(const nlohmann::ordered_json& value) { return describe(value); }

}  // namespace kiru
