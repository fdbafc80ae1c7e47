#pragma once
// The last one-time sign-in code taken for an exchange, so that a second
// delivery of the same deep link shortly after is dropped.

#include <chrono>
#include <optional>
#include <string>

#include "core/state/guarded.h"

namespace kiru::auth {

struct RememberedCode {
  std::optional<std::string> last_code;
  std::chrono::steady_clock::time_point handled_at{};  // when last_code was taken
};

// Registered 6th: no sign-in code remembered.
class AuthCodeGuard : public Guarded<RememberedCode> {};

}  // namespace kiru::auth
