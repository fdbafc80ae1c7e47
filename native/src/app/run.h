#pragma once
// Program entry: builds the shell application with its plugins, the setup
// hook and the command dispatcher, and hands the main thread to the event loop.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets/embedded_assets.h"
#include "shell/shell.h"

namespace kiru {

// Never returns: the process ends in the loop or through a fatal exit (101).
// `assets` is the web UI compiled into the executable.
[[noreturn]] void run(int argc, char** argv, const assets::EmbeddedAssetTable& assets);

// Run events: a reopen request brings the first open of "auth",
// "permissions", "update", "main" forward; every other event is ignored.
void on_run_event(shell::App& app, shell::RunEvent event);
// A second launch handed over: "main" comes forward unless an onboarding window is open.
void focus_existing_window(shell::App& app, std::vector<std::string> args, std::string cwd);
// Main thread, once after the setup hook: the stored Dock appearance, else the default one.
void restore_dock_icon(shell::App& app);
// Detached thread body: the delayed fix-up of "main".
void run_main_window_fixup_thread(shell::App& app);
// Focus gained or lost on "main": transparency and workspace behaviour again.
void on_main_window_event(shell::App& app, const shell::Window& main, bool focused);

using WindowExists = std::function<bool(std::string_view label)>;
// Which window a reopen request brings forward, if any.
std::optional<std::string_view> reopen_target(const WindowExists& exists);
// Which window a second launch brings forward, if any.
std::optional<std::string_view> second_launch_target(const WindowExists& exists);

}  // namespace kiru
