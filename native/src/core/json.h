#pragma once
// The JSON value every layer passes around. Records keep their declared field
// order on the wire; free-form values built as nlohmann::json keep their keys
// sorted when converted.

#include <nlohmann/json.hpp>

namespace kiru {

using Json = nlohmann::ordered_json;

}  // namespace kiru
