/*
 * Creates the shared state objects in two groups, so that the caller can do other work on the
 * registry between them. setup_app calls the first group before it opens the databases and the
 * second after that succeeded. Each object is made from its type alone, with no arguments.
 */
#include "app/register_states.h"

#include "ai/vision/screen_watch_state.h"
#include "account/auth/auth_code_guard.h"
#include "account/auth/auth_token_cache.h"
#include "windows/dock_state.h"
#include "windows/hide_state.h"
#include "windows/hud_drag_state.h"
#include "windows/overlay_memory.h"
#include "listening/audio_check/audio_check_state.h"
#include "listening/memory/listen_context_store.h"
#include "listening/realtime_state.h"
#include "windows/shortcuts/shortcut_map.h"
#include "account/usage/usage_cache.h"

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

// Must run before the stored shortcuts are registered, since setup_app's helper dereferences
// ShortcutMap and HideState without a null check.
void register_remaining_states(StateRegistry& registry) {
  registry.manage_new<windows::DockState>();
  registry.manage_new<windows::HudDragState>();
  registry.manage_new<windows::OverlayMemory>();
  registry.manage_new<shortcuts::ShortcutMap>();
  registry.manage_new<windows::HideState>();
}

}  // namespace kiru
