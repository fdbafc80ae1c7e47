/*
 * Builds, shows and closes the onboarding windows and the windows of detached notes. An onboarding
 * window is created from a fixed table entry, then a task posted to the main thread gives it its
 * background and close listener. That listener and the close command share one flag per kind: the
 * command sets it before closing, and a close that finds it unset ends the app. Detached notes
 * have no such flag; their window is found again by a label made from the note's id.
 */
#include "windows/onboarding_windows.h"

#include <cmath>

#include <fmt/format.h>

#include "core/encoding/percent.h"
#include "windows/panel_behavior.h"

namespace kiru::windows {
namespace {

constexpr std::string_view kEventLoopGone = "event loop is gone";
// Beyond what any screen shows: a larger size is a fault of the caller.
constexpr double kLargestWindowSide = 32767;

struct OnboardingSpec {
  std::string_view label, url, init_script, title;
  double width, height;
  std::optional<double> min_width, min_height;
  bool resizable, visible, always_on_top;
};

// The table is indexed by the enum's value, so its rows must stay in the order Update,
// Permissions, Auth. A kind added to the enum needs its row at the same position, or the lookup
// reads the wrong entry or past the end.
const OnboardingSpec& spec_of(OnboardingKind kind) {
  static const OnboardingSpec specs[] = {
      {"update", "/#/update", "window.location.hash = '#/update';", "Update Available", 560, 680, 480, 560, true,
       false, true},
      {"permissions", "/#/permissions", "window.location.hash = '#/permissions';", "Permissions", 640, 720, 480, 560,
       true, true, false},
      {"auth", "/#/auth", "window.location.hash = '#/auth';", "Sign in", 440, 480, std::nullopt, std::nullopt, false,
       true, true},
  };
  return specs[static_cast<int>(kind)];
}

// The state is looked up by type, which is why each kind has its own flag struct although all
// three add nothing to CloseFlag. The result is the shared pointer to the base, so callers treat
// the kinds alike.
template <class Flag>
std::shared_ptr<CloseFlag> flag_of(shell::App& app) {
  // A second registration of the type is ignored, so a racing one is harmless.
  app.state().manage_new<Flag>();
  return app.state().get<Flag>();
}

// Runs on the main thread once the window exists. The listener keeps its own shared pointer to the
// flag, the same object close_onboarding_window sets, so it stays valid for as long as the
// listener does.
void present_onboarding_window(shell::App& app, const shell::Window& window, OnboardingKind kind) {
  set_window_background(window);
  std::shared_ptr<CloseFlag> flag = close_flag(app, kind);
  window.on_close_requested([&app, flag](const shell::Window&) { on_onboarding_close_requested(app, *flag); });
  if (kind == OnboardingKind::Update) return;  // shown later by show_update_window
  (void)window.show();
  (void)window.set_focus();
}

// Success means the window exists and its presentation is queued, not that it is on screen yet.
// When posting fails the error is returned, but the window already created is not taken down here.
Result<void> build_onboarding(shell::App& app, OnboardingKind kind) {
  const std::string_view label = onboarding_label(kind);
  if (auto window = app.get_window(label)) {
    if (kind != OnboardingKind::Update) {
      (void)window->show();
      (void)window->set_focus();
    }
    return {};
  }
  auto made = app.create_window(onboarding_window_options(kind));
  if (!made) return error(made.error());
  // The window is captured by value because the task can run after this function has returned and
  // its local result is gone.
  if (!app.post_to_main([&app, window = *made, kind] { present_onboarding_window(app, window, kind); }))
    return error(std::string(kEventLoopGone));
  // Sign-in and the permissions come after the tutorial and before the
  // update step: the update window's page loads while the user is busy here.
  if (kind != OnboardingKind::Update && !app.post_to_main([&app] { (void)prepare_update_window(app); }))
    return error(std::string(kEventLoopGone));
  return {};
}

// A missing value takes the fallback, a present one must pass the range check. The test is written
// as a negated "in range" so that NaN, for which every comparison is false, is refused too; 32767
// passes and 32768 does not.
Result<double> window_side(std::optional<double> value, double fallback, std::string_view key) {
  if (!value) return fallback;
  if (!(*value > 0 && *value <= kLargestWindowSide))
    return error(fmt::format("invalid `{}`: a window side is above 0 and at most {}", key, kLargestWindowSide));
  return *value;
}

}  // namespace

std::string_view onboarding_label(OnboardingKind kind) { return spec_of(kind).label; }

config::WindowOptions onboarding_window_options(OnboardingKind kind) {
  const OnboardingSpec& spec = spec_of(kind);
  config::WindowOptions options;
  options.label = std::string(spec.label);
  options.url = std::string(spec.url);
  options.init_script = std::string(spec.init_script);
  options.title = std::string(spec.title);
  options.width = spec.width;
  options.height = spec.height;
  options.min_width = spec.min_width;
  options.min_height = spec.min_height;
  options.resizable = spec.resizable;
  options.visible = spec.visible;
  options.always_on_top = spec.always_on_top;
  options.decorations = true;
  options.transparent = false;
  options.center = true;
  options.content_protected = true;
  options.title_bar_style = config::TitleBarStyle::Transparent;
  return options;
}

// The return after the switch is reached only by a value outside the enum, which then gets the
// sign-in flag.
std::shared_ptr<CloseFlag> close_flag(shell::App& app, OnboardingKind kind) {
  switch (kind) {
    case OnboardingKind::Update: return flag_of<UpdateCloseFlag>(app);
    case OnboardingKind::Permissions: return flag_of<PermissionsCloseFlag>(app);
    case OnboardingKind::Auth: return flag_of<AuthCloseFlag>(app);
  }
  return flag_of<AuthCloseFlag>(app);
}

Result<void> build_update_window(shell::App& app) { return build_onboarding(app, OnboardingKind::Update); }
Result<void> prepare_update_window(shell::App& app) {
  return app.prepare_window(onboarding_window_options(OnboardingKind::Update));
}
Result<void> build_permissions_window(shell::App& app) { return build_onboarding(app, OnboardingKind::Permissions); }
Result<void> build_auth_window(shell::App& app) { return build_onboarding(app, OnboardingKind::Auth); }

// The exchange reads and clears the flag in one step, so each set lets a single close through. If
// the window survives or is built again, the next close by hand ends the app as usual.
void on_onboarding_close_requested(shell::App& app, CloseFlag& flag) {
  // Closed by hand: the whole app ends, through the same exit as "quit".
  if (!flag.set.exchange(false)) app.exit_now(0);
}

void close_onboarding_window(shell::App& app, OnboardingKind kind) {
  auto window = app.get_window(onboarding_label(kind));
  if (!window) return;
  std::shared_ptr<CloseFlag> flag = close_flag(app, kind);
  // Set before the close is asked for, since a listener that ran first would find it false and end
  // the process. Clearing it after a failed request matters as well: a flag left set would let a
  // later close by hand pass without ending the app.
  flag->set = true;
  if (!window->close()) flag->set = false;
}

void show_update_window(shell::App& app) {
  if (auto window = app.get_window(onboarding_label(OnboardingKind::Update))) {
    (void)window->show();
    (void)window->set_focus();
  }
}

std::string detached_note_label(std::string_view note_id) {
  return std::string(kDetachedNotePrefix) + std::string(note_id);
}

// Both sides are checked before anything else is built, so a bad size yields an error naming its
// key. The label keeps the raw id and the address the encoded one: the id "a b" gives the label
// "detached-note-a b" and the query "noteId=a%20b".
Result<config::WindowOptions> detached_note_options(const DetachedNote& note) {
  auto width = window_side(note.width, 600, "width");
  if (!width) return error(width.error());
  auto height = window_side(note.height, 700, "height");
  if (!height) return error(height.error());
  const std::string id = encoding::percent_encode(note.note_id);
  config::WindowOptions options;
  options.label = detached_note_label(note.note_id);
  options.url = "/#/detached-note?noteId=" + id;
  options.init_script = fmt::format("window.location.hash = '#/detached-note?noteId={}';", id);
  options.title = note.title.value_or("Note");
  options.width = *width;
  options.height = *height;
  options.resizable = true;
  options.visible = true;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.content_protected = true;
  options.center = true;
  // Opened from the notes window, which runs in the bar's web process: no
  // process to launch, none more for each note detached.
  options.shares_page_process_with = std::string(config::kMainWindowLabel);
  return options;
}

// A note already open is only brought forward; the title and size passed with the second call are
// not applied or even checked.
Result<void> show_detached_note_window(shell::App& app, const DetachedNote& note) {
  if (auto window = app.get_window(detached_note_label(note.note_id))) {
    (void)window->show();
    (void)window->set_focus();
    return {};
  }
  auto options = detached_note_options(note);
  if (!options) return error(options.error());
  auto made = app.create_window(*options);
  if (!made) return error(made.error());
  if (!app.post_to_main([window = *made] {
        make_window_transparent(window);
        (void)window.show();
        (void)window.set_focus();
      }))
    return error(std::string(kEventLoopGone));
  return {};
}

void close_detached_note_window(shell::App& app, std::string_view note_id) {
  if (auto window = app.get_window(detached_note_label(note_id))) (void)window->close();
}

}  // namespace kiru::windows
