#pragma once
// Desktop integration that has no toolkit-free form: window surfaces, the
// application's presence in the task bar and its icon, opening addresses.
// The Linux implementations live in linux/.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/platform/floating_panel.h"

namespace kiru::platform {

// A native top-level window as the shell hands it out (a GtkWindow* here).
using NativeWindow = void*;

// See-through window: no opaque background, so the page's own transparency shows.
void make_transparent(NativeWindow window);
// Opaque solid background colour behind the page.
void set_background(NativeWindow window, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// Child windows stay above their parent and move with it: the child is made
// transient for the parent, and every move of the parent moves the child by
// the same distance. Adding a child twice, or removing one that is not a
// child, does nothing. Either window may be gone (nothing happens then).
void add_child_window(NativeWindow parent, NativeWindow child);
void remove_child_window(NativeWindow parent, NativeWindow child);

// Calls `listener` on the main thread after every change of the window's
// position (a move of ours, the window manager's, a drag), once the
// toolkit knows the new position. Nothing happens for a window that is gone.
void on_window_moved(NativeWindow window, std::function<void()> listener);

// The floating-panel backend of one native window. A panel has no task-bar
// entry, except the window with the role "main", which follows the policy.
std::unique_ptr<PanelBackend> panel_backend(NativeWindow window);

// Regular: the application shows in the task bar / dock; accessory: it does
// not. The policy sets the task-bar entry of "main" and of every window that
// is not a panel; other panels never have one.
enum class ActivationPolicy { Regular, Accessory };
Result<void> set_activation_policy(ActivationPolicy policy);
ActivationPolicy activation_policy();

// The application icon from encoded image bytes (PNG, JPEG...); empty bytes
// restore the default icon. Fails when the bytes are no image.
Result<void> set_application_icon(std::span<const std::uint8_t> image);
// Whether the bytes decode as an image.
bool is_image(std::span<const std::uint8_t> bytes);

// Opens an address with the desktop's default handler.
Result<void> open_uri(const std::string& uri);

}  // namespace kiru::platform

namespace kiru::platform {
// The icon the application ships with (raw RGBA), restored by an empty
// set_application_icon.
void set_bundle_icon(std::span<const std::uint8_t> rgba, int width, int height);
}  // namespace kiru::platform
