#pragma once
// The shared state objects that the setup hook registers around the
// database handles, each in its registration order and at its start value:
//   first:     AudioCheckState, RealtimeState, ListenContextStore,
//              ScreenWatchState, AuthTokenCache, AuthCodeGuard, UsageCache
//   (then the four database handles, and the usage outbox loop starts)
//   remaining: DockState, HudDragState, OverlayMemory, ShortcutMap, HideState

#include "core/state/state_registry.h"

namespace kiru {

void register_first_states(StateRegistry& registry);
void register_remaining_states(StateRegistry& registry);

}  // namespace kiru
