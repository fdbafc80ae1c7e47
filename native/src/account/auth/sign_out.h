#pragma once
// Signing out on this computer: the working windows put away, the overlay
// memory forgotten, the docked row laid out again, the stored token and the
// cached usage figures deleted, then every window told. The backend is not
// called and a listening session goes on.

#include <memory>
#include <string_view>

#include "account/auth/auth_token_cache.h"
#include "account/auth/token_commands.h"
#include "account/usage/usage_cache.h"
#include "core/commands/dispatch.h"
#include "shell/command_params.h"
#include "shell/platform/keychain.h"
#include "shell/shell.h"
#include "windows/dock_state.h"
#include "windows/overlay_memory.h"

namespace kiru::auth {

inline constexpr std::string_view kSignedOutEvent = "auth:signed-out";
inline constexpr std::string_view kHideFailed = "Impossible de masquer la fenêtre {}: {}";
inline constexpr std::string_view kNoteCloseFailed = "Impossible de fermer la fenêtre de note {}: {}";

// The first step that fails ends it with its text; the steps before it stay done.
Result<void> sign_out(shell::App& app, windows::OverlayMemory& memory, windows::DockState& dock,
                      const AuthTokenCache& cache, platform::Keychain& keychain, usage::UsageCache& usage);

Result<void> sign_out_command(shell::App& app, windows::OverlayMemory& memory, windows::DockState& dock,
                              AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain,
                              usage::UsageCache& usage);

constexpr auto sign_out_commands() {
  using commands::command;
  using commands::state;
  return commands::rows(command<"sign_out", commands::Mode::Sync>(
      sign_out_command, commands::app_handle(), state<windows::OverlayMemory>("overlayMemory"),
      state<windows::DockState>("dockState"), state<AuthTokenCache>("tokenState"), system_keychain(),
      state<usage::UsageCache>("usageCache")));
}

}  // namespace kiru::auth
