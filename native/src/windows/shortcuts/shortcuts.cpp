/*
 * Connects key presses to the app's windows and events. Registration is moved to the main thread,
 * where the plugin offers either the portal's set or the X11 hot keys, and both routes deliver a
 * press to on_shortcut. That function toggles windows or emits an event by type; hiding happens
 * right there, while opening is posted to the runtime. The callbacks hold references to the app
 * and the hide state, so both must outlive the registrations.
 */
#include "windows/shortcuts/shortcuts.h"

#include <fmt/format.h>

#include <charconv>

#include <boost/asio/post.hpp>

#include "core/json.h"
#include "core/logging/log.h"
#include "core/runtime/runtime.h"
#include "shell/platform/session.h"
#include "windows/docking.h"
#include "windows/overlays.h"
#include "windows/panel_windows.h"
#include "windows/visibility.h"

namespace kiru::shortcuts {

Result<platform::Hotkeys*> GlobalShortcutPlugin::hotkeys() {
  // A failed opening is not remembered, so the next registration tries again, unlike the portal,
  // which is tried once.
  if (!hotkeys_) {
    auto opened = platform::create_hotkeys();
    if (!opened) return error(opened.error());
    hotkeys_ = std::move(*opened);
  }
  return hotkeys_.get();
}

platform::ShortcutSet* GlobalShortcutPlugin::portal_set(shell::App& app, windows::HideState& hide) {
  if (!portal_tried_) {
    // Set before the attempt, so neither another session kind nor a failed opening leads to a
    // second try.
    portal_tried_ = true;
    // An X11 session never looks for the portal.
    if (platform::current_session_kind() != platform::SessionKind::Wayland) return nullptr;
    auto opened = platform::create_portal_shortcuts([&app, &hide](const std::string& type, platform::HotkeyState state) {
      if (is_shortcut_type(type)) on_shortcut(type, hide, app, state);
      else log::target(kLogTarget)->warn(fmt::runtime(kUnknownShortcutTriggered), type);
    });
    if (opened) portal_ = std::move(*opened);
    else drop_portal(opened.error());
  }
  // Null tells the caller to use hotkeys() instead.
  return portal_.get();
}

void GlobalShortcutPlugin::drop_portal(std::string_view reason) {
  // Needed when the set is dropped after a refused bind as well: with the flag set and the pointer
  // empty, portal_set keeps answering null.
  portal_tried_ = true;
  if (portal_) portal_.reset();
  log::target(kLogTarget)->warn(fmt::runtime(kPortalFallback), reason);
}

void register_stored_shortcuts(shell::App& app, ShortcutMap& map, windows::HideState& hide,
                               const std::vector<std::pair<std::string, std::string>>& entries,
                               const ShortcutFailure& failed) {
  auto* plugin = app.plugin<GlobalShortcutPlugin>();
  if (plugin == nullptr) {
    // Without the plugin nothing can be registered, yet each entry is still reported, so the
    // caller hears about all of them.
    for (const auto& [type, accelerator] : entries) failed(type, accelerator, std::string(kPluginMissing));
    return;
  }
  // True when the portal took the set (its left-out entries reported).
  auto portal = app.call_on_main(
      [&app, &map, &hide, plugin, entries, failed] {
        // Runs on the main thread, as the plugin requires. The entries and the failure callback
        // are captured by value because this work can outlast the wait.
        auto* set = plugin->portal_set(app, hide);
        if (set == nullptr) return false;
        auto bound = register_shortcuts_in_set(*set, map, entries);
        if (!bound) {
          // Dropping the portal here makes the one-by-one registrations below choose the X11 hot
          // keys.
          plugin->drop_portal(bound.error());
          return false;
        }
        // A refused entry carries its type and error but no accelerator, so that is looked up in
        // the original list.
        for (const auto& refused : *bound)
          for (const auto& [type, accelerator] : entries)
            if (type == refused.type) failed(type, accelerator, refused.error);
        return true;
      },
      kMainThreadWait);
  // No answer within the wait and an answer of false both lead to the loop, where
  // register_shortcut asks for the portal's set anew.
  if (portal && *portal) return;
  for (const auto& [type, accelerator] : entries)
    if (auto done = register_shortcut(app, map, hide, type, accelerator); !done) failed(type, accelerator, done.error());
}

Result<void> register_shortcut(shell::App& app, ShortcutMap& map, windows::HideState& hide, std::string_view type,
                               std::string_view accelerator) {
  // An unknown type is refused before anything else is looked at.
  if (!is_shortcut_type(type)) return error(fmt::format(fmt::runtime(kUnknownShortcutType), type));
  auto* plugin = app.plugin<GlobalShortcutPlugin>();
  if (plugin == nullptr) return error(std::string(kPluginMissing));
  // Copies: after a time-out the work may still run later.
  auto work = [&app, &map, &hide, plugin, type = std::string(type), accelerator = std::string(accelerator)] {
    // The portal goes first. Its set needs no handler here because portal_set gave it one when it
    // was opened.
    if (auto* set = plugin->portal_set(app, hide)) return register_shortcut_in_set(*set, map, type, accelerator);
    auto hotkeys = plugin->hotkeys();
    if (!hotkeys) return Result<void>(error(hotkeys.error()));
    return register_shortcut_with(**hotkeys, map, type, accelerator,
                                  [&app, &hide](const std::string& fired, platform::HotkeyState state) {
                                    on_shortcut(fired, hide, app, state);
                                  });
  };
  // Two results are nested: the outer one says whether the main thread answered in time, the inner
  // one how the registration went.
  auto answer = app.call_on_main(std::move(work), kMainThreadWait);
  if (!answer) return error(std::string(kRegistrationTimedOut));
  return std::move(*answer);
}

void log_shortcut_failure(std::string_view type, std::string_view error) {
  log::target(kLogTarget)->warn(fmt::runtime(kShortcutActionFailed), type, error);
}

Result<void> emit_adjust_background_opacity(shell::App& app, std::int32_t delta) {
  // Emitting gives no result to check here, so this function always reports success.
  app.emit(kAdjustBackgroundOpacity, Json(delta));
  return {};
}

std::optional<std::uint32_t> suggestion_index(std::string_view type) {
  constexpr std::string_view prefix = "suggestion";
  if (!type.starts_with(prefix)) return std::nullopt;
  std::string_view digits = type.substr(prefix.size());
  // std::from_chars does not accept a leading plus, so one is removed by hand; a second one still
  // makes the parse fail.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Refuses trailing characters, as in "suggestion2x", and numbers too large for 32 bits, such as
  // 4294967296.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // "suggestion3" gives 2. Zero is kept apart because subtracting one from it would wrap around to
  // the largest value.
  return n == 0 ? 0 : n - 1;
}

namespace {

// The window's show operation as a task on the runtime; its failure is logged.
template <class Show>
void spawn_show(shell::App& app, std::string type, Show show) {
  // The task owns its copies of the type and the show operation, since the key press has long been
  // handled when it runs. Nobody waits for it, so the log is the one place a failure appears.
  boost::asio::post(app.runtime().io(), [type = std::move(type), show = std::move(show)] {
    auto shown = show();
    if (!shown) log_shortcut_failure(type, shown.error());
  });
}

bool visible_window(shell::App& app, std::string_view label) {
  auto w = app.get_window(label);
  // A window that has not been built yet counts as not visible, so the first press opens it.
  return w && w->is_visible();
}

// Listen, answer and context: a visible dockable window hides (the row closes
// up behind it), otherwise its show task opens it.
template <class Show>
void toggle_dockable(shell::App& app, const std::string& type, std::string_view label, Show show) {
  // Overlays go away first, whether the press then opens or closes the docked window.
  windows::hide_overlay_panels(app);
  auto dock = app.state().get<windows::DockState>();
  if (!dock) {
    log_shortcut_failure(type, "state not managed: DockState");
    return;
  }
  if (visible_window(app, label)) {
    windows::hide_window_by_label(app, label);
    // Must follow the hiding, so that the row is laid out for the windows still showing.
    if (auto laid = windows::position_docked_windows(app, *dock); !laid) {
      log_shortcut_failure(type, laid.error());
      return;
    }
    windows::emit_window_visibility_changed(app, label, false);
    return;
  }
  // Capturing the shared pointer keeps the dock state alive until the task has run.
  spawn_show(app, type, [&app, dock, show] { return show(app, dock); });
}

// Panel and notes: a visible overlay closes (the windows it replaced come
// back), otherwise its show task opens it.
template <class Show>
void toggle_overlay(shell::App& app, const std::string& type, windows::OverlayKind kind, Show show) {
  auto memory = app.state().get<windows::OverlayMemory>();
  auto dock = app.state().get<windows::DockState>();
  // Closing needs both states, because the windows the overlay replaced return to the dock;
  // opening uses the memory alone.
  if (!memory || !dock) {
    log_shortcut_failure(type, "state not managed: OverlayMemory");
    return;
  }
  if (visible_window(app, windows::overlay_label(kind))) {
    if (auto closed = windows::close_overlay_panel(app, kind, *memory, *dock); !closed)
      log_shortcut_failure(type, closed.error());
    return;
  }
  spawn_show(app, type, [&app, memory, show] { return show(app, memory); });
}

void toggle_hide(shell::App& app, windows::HideState& hide) {
  (void)hide.with([&](windows::HideFlags& flags) {
    auto done = flags.hidden ? app.show_application() : app.hide_application();
    if (!done) log::target(kLogTarget)->warn(fmt::runtime(kHideToggleFailed), done.error());
    flags.hidden = !flags.hidden;
  });
}

}  // namespace

void on_shortcut(const std::string& type, windows::HideState& hide, shell::App& app, platform::HotkeyState state) {
  // One press and its release would otherwise toggle a window twice and leave it as it was.
  if (state == platform::HotkeyState::Released) return;
  log::target(kLogTarget)->info(fmt::runtime(kShortcutTriggered), type);
  if (type == "hide") {
    toggle_hide(app, hide);
  } else if (type == "listen") {
    toggle_dockable(app, type, "listen", windows::show_listen_window);
  } else if (type == "answer") {
    toggle_dockable(app, type, "input", windows::show_input_window);
  } else if (type == "context") {
    // Shares the "input" window with answer, so either shortcut closes it, whichever one opened
    // it. They differ in the show operation used when it is not visible.
    toggle_dockable(app, type, "input", windows::show_context_window);
  } else if (type == "panel") {
    toggle_overlay(app, type, windows::OverlayKind::Panel, windows::show_panel_window);
  } else if (type == "notes") {
    toggle_overlay(app, type, windows::OverlayKind::Notes, windows::show_notes_window);
  } else if (type == "opacity") {
    app.emit(kToggleBackgroundOpacity, Json(nullptr));
  } else if (type == "opacity_up") {
    (void)emit_adjust_background_opacity(app, kOpacityStep);
  } else if (type == "opacity_down") {
    (void)emit_adjust_background_opacity(app, -kOpacityStep);
  } else if (auto index = suggestion_index(type)) {
    // The page receives a zero-based index: "suggestion1" sends 0 and "suggestion4" sends 3.
    app.emit(kSelectSuggestionByIndex, Json(*index));
  } else {
    log::target(kLogTarget)->warn(fmt::runtime(kUnknownShortcutTriggered), type);
  }
}

}  // namespace kiru::shortcuts
