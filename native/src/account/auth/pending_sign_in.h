#pragma once
// Whether a sign-in started from this app is waiting for its callback. Any
// program can open a kiru://auth link, so a link is only acted on while the
// user is signing in: from sign_in until a token is stored, or until the
// window below has passed.

#include <chrono>
#include <optional>

#include "core/state/guarded.h"

namespace kiru::auth {

inline constexpr std::chrono::steady_clock::duration kSignInPendingWindow = std::chrono::minutes(10);

class PendingSignIn {
 public:
  using Clock = std::chrono::steady_clock;

  // (Re)starts the wait; a later call extends it.
  void begin(Clock::time_point now, Clock::duration window = kSignInPendingWindow) {
    (void)until_.with([&](std::optional<Clock::time_point>& until) { until = now + window; });
  }
  // A failed lock reads as no sign-in in progress: links are refused.
  bool in_progress(Clock::time_point now) const {
    auto open = until_.with([&](const std::optional<Clock::time_point>& until) { return until && now < *until; });
    return open && *open;
  }
  void end() {
    (void)until_.with([](std::optional<Clock::time_point>& until) { until.reset(); });
  }

 private:
  mutable Guarded<std::optional<Clock::time_point>> until_;
};

}  // namespace kiru::auth
