#pragma once
// The usage object of the last successful refresh, handed to the UI on
// demand with the backend's key order; emptied by sign-out.

#include <optional>

#include <nlohmann/json.hpp>

#include "core/state/guarded.h"

namespace kiru::usage {

// Registered 7th: no usage object. Held for one copy or one assignment.
class UsageCache : public Guarded<std::optional<nlohmann::ordered_json>> {};

}  // namespace kiru::usage
