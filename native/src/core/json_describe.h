#pragma once
// How a reading error names a JSON value it did not expect, as in
// "invalid type: <found>, expected <what>": null, boolean `true`,
// integer `5`, floating point `7.5`, string "notes", sequence, map.
// Strings are quoted and escaped so the reader sees exactly which one was
// refused; bytes that are not UTF-8 show as U+FFFD, never an exception.

#include <string>

#include <nlohmann/json.hpp>

namespace kiru {

std::string describe_json(const nlohmann::json& value);
std::string describe_json(const nlohmann::ordered_json& value);

}  // namespace kiru
