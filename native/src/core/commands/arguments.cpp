#include "core/commands/arguments.h"

#include <fmt/format.h>

namespace kiru::commands {

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // Quoted and escaped, so the page sees exactly which string was refused.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "no value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format(fmt::runtime(kInvalidType), describe_found(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format(fmt::runtime(kInvalidValue), describe_found(found), expected);
}

std::string expected_one_of(const std::string_view* names, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count) {
  return fmt::format(fmt::runtime(kUnknownVariant), found, expected_one_of(names, count));
}

}  // namespace kiru::commands
