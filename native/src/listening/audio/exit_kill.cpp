/*
 * Copies the helper handle out of a record under its lock and kills the child after the lock is
 * released, first for the live session, then for the registered audio check.
 */
#include "listening/audio/exit_kill.h"

#include <memory>

#include "listening/audio/helper_process.h"

namespace kiru::realtime {
namespace {

void kill_helper_of(const std::shared_ptr<SharedSession>& record) {
  if (!record) return;
  std::shared_ptr<HelperProcess> helper;
  (void)record->with([&](SessionRecord& r) { helper = r.helper_process; });
  if (helper) helper->kill();
}

}  // namespace

void kill_helpers_at_exit(RealtimeState& realtime, AudioCheckState& checks) {
  kill_helper_of(realtime.session);
  // Stays null when no check is registered; kill_helper_of() then returns at once.
  std::shared_ptr<SharedSession> check;
  (void)checks.current.with([&](std::optional<RegisteredAudioCheck>& c) {
    if (c) check = c->record;
  });
  kill_helper_of(check);
}

}  // namespace kiru::realtime
