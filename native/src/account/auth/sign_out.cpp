#include "account/auth/sign_out.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "account/auth/token_store.h"
#include "windows/docking.h"
#include "windows/visibility.h"

namespace kiru::auth {
namespace {
constexpr std::array<std::string_view, 6> kPutAway = {"listen", "context", "input", "panel", "notes", "help"};
constexpr std::string_view kDetachedNotePrefix = "detached-note-";
}  // namespace

Result<void> sign_out(shell::App& app, windows::OverlayMemory& memory, windows::DockState& dock,
                      const AuthTokenCache& cache, platform::Keychain& keychain, usage::UsageCache& usage) {
  for (std::string_view label : kPutAway) {
    auto window = app.get_window(label);
    if (!window) continue;
    if (auto hidden = window->hide(); !hidden) return error(fmt::format(fmt::runtime(kHideFailed), label, hidden.error()));
    // The bar has no button for help, so its hide is not announced.
    if (label != "help") windows::emit_window_visibility_changed(app, label, false);
  }
  for (const shell::Window& window : app.windows()) {
    if (!window.label().starts_with(kDetachedNotePrefix)) continue;
    if (auto closing = window.close(); !closing)
      return error(fmt::format(fmt::runtime(kNoteCloseFailed), window.label(), closing.error()));
  }
  if (auto cleared = memory.with([](windows::OverlayFlags& flags) { flags = {}; }); !cleared) return cleared;
  if (auto laid = windows::position_docked_windows(app, dock); !laid) return laid;
  if (auto deleted = delete_keychain_token(keychain, cache); !deleted) return deleted;
  if (auto emptied = usage.with([](std::optional<nlohmann::ordered_json>& cached) { cached.reset(); }); !emptied)
    return emptied;
  app.emit(kSignedOutEvent, Json());
  return {};
}

Result<void> sign_out_command(shell::App& app, windows::OverlayMemory& memory, windows::DockState& dock,
                              AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain,
                              usage::UsageCache& usage) {
  return sign_out(app, memory, dock, cache, *keychain, usage);
}

}  // namespace kiru::auth
