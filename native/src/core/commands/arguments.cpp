/*
 * Builds the error text for a string outside a fixed set of names, with expected_one_of supplying
 * the list that unknown_variant puts after the found text.
 */
#include "core/commands/arguments.h"

#include <fmt/format.h>

namespace kiru::commands {

std::string expected_one_of(const std::string_view* names, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  // A count of zero also lands here and gives no names.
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
