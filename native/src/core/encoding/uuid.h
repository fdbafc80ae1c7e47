#pragma once
// Random record ids: version-4 UUIDs from the operating system's entropy,
// written lower-case with hyphens ("8-4-4-4-12").

#include <string>

#include "core/result.h"

namespace kiru::encoding {

// Fails only when the entropy source does (OpenSSL's error text).
Result<std::string> new_uuid_v4();

}  // namespace kiru::encoding
