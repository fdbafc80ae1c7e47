#pragma once
// Signing out on this computer: the working windows put away, the overlay
// memory forgotten, the docked row laid out again, the stored token and the
// cached usage figures deleted, then every window told. The backend is not
// called and a listening session goes on.
//
// A task: the window steps run on the main thread, the keychain delete is one
// ordered keychain change on the blocking pool with the bounded wait of
// clear_token, so a save asked for earlier can never land after it and a
// keychain that does not answer never freezes the main thread.

#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "account/auth/auth_token_cache.h"
#include "account/auth/token_commands.h"
#include "account/auth/token_store.h"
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
inline constexpr std::string_view kSignOutLoopGone = "event loop is gone";

// Main thread: the windows hidden (announced), the detached notes closed, the
// overlay memory forgotten, the docked row laid out again.
Result<void> put_away_working_windows(shell::App& app, windows::OverlayMemory& memory, windows::DockState& dock);

// The first step that fails ends it with its text; the steps before it stay
// done. A keychain delete past options.limit answers clear_token's time-out
// text and keeps the token cached and the usage figures.
boost::asio::awaitable<Result<void>> sign_out(shell::App& app, std::shared_ptr<windows::OverlayMemory> memory,
                                              std::shared_ptr<windows::DockState> dock,
                                              std::shared_ptr<AuthTokenCache> cache,
                                              std::shared_ptr<platform::Keychain> keychain,
                                              std::shared_ptr<usage::UsageCache> usage,
                                              boost::asio::any_io_executor blocking, KeychainWriteOptions options = {});

boost::asio::awaitable<Result<void>> sign_out_command(shell::App& app, std::shared_ptr<windows::OverlayMemory> memory,
                                                      std::shared_ptr<windows::DockState> dock,
                                                      std::shared_ptr<AuthTokenCache> cache,
                                                      std::shared_ptr<platform::Keychain> keychain,
                                                      std::shared_ptr<usage::UsageCache> usage,
                                                      boost::asio::any_io_executor blocking);

constexpr auto sign_out_commands() {
  using commands::command;
  using commands::state;
  return commands::rows(command<"sign_out", commands::Mode::Async>(
      sign_out_command, commands::app_handle(), state<windows::OverlayMemory>("overlayMemory"),
      state<windows::DockState>("dockState"), state<AuthTokenCache>("tokenState"), system_keychain(),
      state<usage::UsageCache>("usageCache"), commands::blocking_pool()));
}

}  // namespace kiru::auth
