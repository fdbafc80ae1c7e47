#pragma once
// The registered audio check, if any, and the lock that keeps check starts
// and session starts from interleaving.

#include <memory>
#include <optional>
#include <string>

#include "core/state/async_lock.h"
#include "core/state/guarded.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

// A check under the caller's identifier, with its own private session record
// (no connection, so its capture sends nothing). A stopped check stays
// registered until the next one replaces it.
struct RegisteredAudioCheck {
  std::string id;
  std::shared_ptr<SharedSession> record;
};

// Registered 1st: no audio check running.
struct AudioCheckState {
  Guarded<std::optional<RegisteredAudioCheck>> current;
  // Held for the whole of an audio-check start and of a session start.
  AsyncLock start_lock;
};

}  // namespace kiru::realtime
