/*
 * Registers the shared state objects with the registry by type, in two groups that the caller runs
 * as separate steps. No constructor arguments are passed, so a state added here must be one that
 * manage_new can make without them.
 */
#include "lib/state/register_states.h"

#include "capture/screen_watch_state.h"
#include "lib/auth/auth_code_guard.h"
#include "lib/auth/auth_token_cache.h"
#include "lib/windows/dock_state.h"
#include "lib/windows/hide_state.h"
#include "lib/windows/hud_drag_state.h"
#include "lib/windows/overlay_memory.h"
#include "realtime/audio_check/audio_check_state.h"
#include "realtime/memory/listen_context_store.h"
#include "realtime/realtime_state.h"
#include "shortcuts/shortcut_map.h"
#include "usage/usage_cache.h"

namespace kiru {

void register_first_states(StateRegistry& registry) {
  registry.manage_new<realtime::AudioCheckState>();
  registry.manage_new<realtime::RealtimeState>();
  registry.manage_new<realtime::ListenContextStore>();
  registry.manage_new<capture::ScreenWatchState>();
  registry.manage_new<auth::AuthTokenCache>();
  registry.manage_new<auth::AuthCodeGuard>();
  registry.manage_new<usage::UsageCache>();
}

// Being a separate call, this leaves room for other setup after the first group; moving a state
// between the groups changes when it becomes available.
void register_remaining_states(StateRegistry& registry) {
  registry.manage_new<windows::DockState>();
  registry.manage_new<windows::HudDragState>();
  registry.manage_new<windows::OverlayMemory>();
  registry.manage_new<shortcuts::ShortcutMap>();
  registry.manage_new<windows::HideState>();
}

}  // namespace kiru
