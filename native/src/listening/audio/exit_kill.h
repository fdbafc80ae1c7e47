#pragma once
// The process ends at once ("quit", a closed onboarding window): the helper
// of the live session and that of the registered audio check get SIGKILL, so
// no audiotee outlives the app. Nothing waits; a poisoned record is skipped.
// A helper not yet in a record dies by its death signal.

#include "listening/audio_check/audio_check_state.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

void kill_helpers_at_exit(RealtimeState& realtime, AudioCheckState& checks);

}  // namespace kiru::realtime
