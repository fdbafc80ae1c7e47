#pragma once
// The windows that are not panels: the onboarding windows (update,
// permissions, sign-in), decorated and opaque, whose close by hand ends the
// process; and a detached note's own borderless window.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/app_configuration.h"
#include "core/result.h"
#include "shell/shell.h"

namespace kiru::windows {

enum class OnboardingKind { Update, Permissions, Auth };

// Set by a close command just before it asks the window to close; read and
// cleared by the close listener, which ends the process when it was not set.
struct CloseFlag {
  std::atomic<bool> set{false};
};
struct UpdateCloseFlag : CloseFlag {};
struct PermissionsCloseFlag : CloseFlag {};
struct AuthCloseFlag : CloseFlag {};

inline constexpr std::string_view kDetachedNotePrefix = "detached-note-";

std::string_view onboarding_label(OnboardingKind kind);
config::WindowOptions onboarding_window_options(OnboardingKind kind);

// The kind's flag, registered (false) the first time it is asked for.
std::shared_ptr<CloseFlag> close_flag(shell::App& app, OnboardingKind kind);

// Show operations. update: built hidden, an existing one left alone;
// permissions and auth: built visible, an existing one shown and focused.
Result<void> build_update_window(shell::App& app);
Result<void> build_permissions_window(shell::App& app);
Result<void> build_auth_window(shell::App& app);
// The update window built ahead, hidden and unseen by lookups, so its page
// has loaded by the time the flow reaches its step; build_update_window then
// takes it as it is. Its page checks for updates only once it is taken.
// Opening the sign-in or permissions window builds it too: those steps come
// after the tutorial and before the update step. Its close (the flow past
// the step) destroys it with its web view.
Result<void> prepare_update_window(shell::App& app);

// Main thread: the close listener of an onboarding window. The process ends
// with status 0 unless the kind's flag was set.
void on_onboarding_close_requested(shell::App& app, CloseFlag& flag);

// The close commands: when the window exists, sets its kind's flag and asks
// it to close; a request that cannot be posted clears the flag again. A
// missing window changes nothing.
void close_onboarding_window(shell::App& app, OnboardingKind kind);
// The update window shown and focused when it exists.
void show_update_window(shell::App& app);

struct DetachedNote {
  std::string note_id;
  std::optional<std::string> title;
  std::optional<double> width, height;
};
// "detached-note-" + the id as it is; the id percent-encoded in the page's
// address and script.
std::string detached_note_label(std::string_view note_id);
Result<config::WindowOptions> detached_note_options(const DetachedNote& note);
Result<void> show_detached_note_window(shell::App& app, const DetachedNote& note);
void close_detached_note_window(shell::App& app, std::string_view note_id);

}  // namespace kiru::windows
