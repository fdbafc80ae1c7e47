/*
 * Builds in code what the application starts with: window settings, plugin settings, page
 * permissions and a drawn icon. app_configuration gathers the settings, and build_context adds the
 * package data, the icon and a pointer to the asset table. build_context_on_thread runs that work
 * on a thread with its own stack size, waits for it, and turns exceptions and thread errors into
 * an error result. Permission checks are separate: allows looks a command key up in the table that
 * standard fills and matches origin and window label.
 */
#include "core/config/app_configuration.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <optional>

#include "core/config/build_settings.h"

namespace kiru::config {

std::string SemanticVersion::to_string() const {
  return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
}

ConfiguredWindow main_window() {
  ConfiguredWindow w;
  w.create = true;
  w.label = std::string(kMainWindowLabel);
  w.url = "index.html";  // the entry page; the view is picked from the route later
  w.drag_drop_enabled = true;
  w.center = false;
  w.width = 1200;  // creation size only; setup resizes and places the window
  w.height = 800;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.title = std::string(kTitle);
  w.fullscreen = false;
  w.focus = true;
  w.focusable = true;
  w.transparent = true;
  w.maximized = false;
  w.visible = false;  // shown by the setup hook once it is a floating panel
  w.decorations = false;
  w.always_on_bottom = false;
  w.always_on_top = true;
  w.visible_on_all_workspaces = false;
  w.content_protected = true;  // kept out of screen capture and sharing
  w.skip_taskbar = false;
  w.title_bar_style = TitleBarStyle::Transparent;
  w.hidden_title = false;
  w.accept_first_mouse = false;
  w.shadow = true;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.javascript_disabled = false;
  w.allow_link_preview = true;
  w.disable_input_accessory_view = false;
  w.scroll_bar_style = ScrollBarStyle::Default;
  w.general_autofill_enabled = true;
  return w;
}

// ---- Icon -------------------------------------------------------------------

namespace {

// Signed distance from (px, py) to a rounded square centred at (c, c).
double rounded_square_distance(double px, double py, double c, double half, double radius) {
  // qx and qy measure from an inner square shrunk by the radius, so corners come out round. With
  // half 15 and radius 7, the centre gives -8 and -8, hence -15; a point 15 to the right gives 7
  // and -8, hence 0, on the edge; the corner at 15, 15 gives about 9.9 - 7 = 2.9, outside.
  const double qx = std::abs(px - c) - half + radius;
  const double qy = std::abs(py - c) - half + radius;
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Pixel coverage of a shape from its distance at the pixel centre (one-pixel ramp).
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

// Clamping comes before the cast because a value outside 0 to 255 would wrap in a byte; lround
// rounds to nearest where a plain cast would cut off.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

WindowIcon default_window_icon() {
  // An indigo rounded square, lighter at the top, with a pale dot in the middle.
  constexpr double kTop[3] = {99, 102, 241};
  constexpr double kBottom[3] = {67, 56, 202};
  constexpr double kMark[3] = {224, 231, 255};
  constexpr double kCentre = kWindowIconSide / 2.0;

  WindowIcon icon{kWindowIconSide, kWindowIconSide, {}};
  // Four bytes a pixel, row by row from the top; the loop writes through raw pointers, so the full
  // size must be set first.
  icon.rgba.resize(std::size_t{kWindowIconSide} * kWindowIconSide * 4);
  for (std::uint32_t y = 0; y < kWindowIconSide; ++y) {
    for (std::uint32_t x = 0; x < kWindowIconSide; ++x) {
      // Sampling at pixel centres keeps the shapes symmetric about kCentre.
      const double px = x + 0.5, py = y + 0.5;
      const double t = py / kWindowIconSide;
      // The square reaches 15 pixels from the centre. Its edge is softened over one pixel:
      // distance -0.5 or less gives 1, 0 gives 0.5, and 0.5 or more gives 0.
      const double body = coverage(rounded_square_distance(px, py, kCentre, 15.0, 7.0));
      const double mark = coverage(std::hypot(px - kCentre, py - kCentre) - 6.0);
      std::uint8_t* out = &icon.rgba[(std::size_t{y} * kWindowIconSide + x) * 4];
      for (int i = 0; i < 3; ++i) {
        const double base = kTop[i] + (kBottom[i] - kTop[i]) * t;
        // Blends from the gradient colour to the dot by coverage. For red halfway down, base is 99
        // + (67 - 99) * 0.5 = 83; a dot coverage of 0.5 gives 83 + (224 - 83) * 0.5 = 153.5,
        // stored as 154.
        out[i] = channel(base + (kMark[i] - base) * mark);
      }
      // Only the square's coverage sets alpha, and the colours are not multiplied by it.
      out[3] = channel(255.0 * body);
    }
  }
  return icon;
}

// ---- Plugins ----------------------------------------------------------------

std::string_view updater_endpoint() { return KIRU_UPDATER_ENDPOINT; }
std::string_view updater_pubkey() { return KIRU_UPDATER_PUBKEY; }
bool dev_overrides_enabled() { return KIRU_DEV_OVERRIDES_ENABLED != 0; }

namespace {

PluginConfiguration plugin_configuration() {
  PluginConfiguration plugins;
  // json::array is spelled out so that a list of one entry stays an array, whatever nested braces
  // would be read as.
  plugins.emplace(std::string(kDeepLinkPlugin),
                  nlohmann::json{{"desktop", {{"schemes", nlohmann::json::array({std::string(kDeepLinkScheme)})}}}});
  plugins.emplace(std::string(kUpdaterPlugin),
                  nlohmann::json{{"endpoints", nlohmann::json::array({std::string(updater_endpoint())})},
                                 {"pubkey", std::string(updater_pubkey())}});
  return plugins;
}

}  // namespace

// ---- UI permissions ---------------------------------------------------------

std::string acl_refusal(std::string_view command_key) {
  std::string text(kAclRefusalFormat);
  // The format must contain {}: without it find returns npos and replace throws. Only the first
  // placeholder is filled, and braces inside the key are left as they are.
  text.replace(text.find("{}"), 2, command_key);
  return text;
}

// The whole label has to match, byte for byte, with '*' standing for any run of characters,
// including none.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Greedy match with backtracking to the last '*'.
  std::size_t p = 0, l = 0;
  std::optional<std::size_t> star;
  std::size_t star_label = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where the
    // label has a '*' too. It first takes nothing, and its place is remembered.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star) {
      // Lets the last '*' take one more character and retries what follows it. For a*b against
      // axbxb, the first b matches too early with label text left over; the star then grows until
      // the final b matches.
      p = *star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up here, so leftover pattern text means no match. The pattern * accepts an
  // empty label; an empty pattern accepts nothing else.
  return p == pattern.size();
}

namespace {

// An initializer_list does not own its elements. In kGrants they live as long as the array itself;
// a grant kept beyond its initialiser elsewhere would dangle.
struct AreaGrant {
  std::string_view area;
  std::initializer_list<std::string_view> operations;
};

// The core areas' default sets, then the grants added on top of them.
const AreaGrant kGrants[] = {
    {"app",
     {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
    {"window", {"show", "hide", "center", "set_position", "set_size", "start_dragging"}},
    {"dialog", {"open"}},
    {"process", {"restart"}},
};

}  // namespace

UiPermissionSet UiPermissionSet::standard() {
  // Every window, including those made later in code, gets the same rights.
  const AllowedCommand local_any_window{OriginKind::Local, {"*"}, {}, std::nullopt};
  UiPermissionSet set;
  for (const AreaGrant& grant : kGrants) {
    for (std::string_view op : grant.operations) {
      // Keys must have exactly the form that allows is asked for: area window and operation show
      // give plugin:window|show.
      std::string key = "plugin:";
      key.append(grant.area).append("|").append(op);
      // An area may appear in several grants, as window does; a key repeated among them would gain
      // another entry, not replace the first.
      set.commands_[std::move(key)].push_back(local_any_window);
    }
  }
  return set;
}

bool UiPermissionSet::allows(std::string_view command_key, OriginKind origin, std::string_view window_label) const {
  const auto it = commands_.find(command_key);
  // A command without an entry is refused, so a new one needs a line in kGrants.
  if (it == commands_.end()) return false;
  // One entry has to fit both origin and window; halves of two entries do not add up. An entry
  // with no window patterns matches no window.
  return std::any_of(it->second.begin(), it->second.end(), [&](const AllowedCommand& entry) {
    return entry.origin == origin &&
           std::any_of(entry.windows.begin(), entry.windows.end(),
                       [&](const std::string& pattern) { return label_matches(pattern, window_label); });
  });
}

// ---- The whole -------------------------------------------------------------

AppConfiguration app_configuration() {
  AppConfiguration c;
  c.identity = {std::string(kProductName), std::string(kVersion), std::string(kIdentifier),
                std::string(kDeepLinkScheme)};
  c.windows = {main_window()};
  c.build = {std::string(kFrontendDist), std::string(kDevUrl)};
  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  c.packaging.tray_icon = false;
  c.plugins = plugin_configuration();
  c.permissions = UiPermissionSet::standard();
  return c;
}

AppContext build_context(const assets::EmbeddedAssetTable& assets) {
  AppContext context;
  context.config = app_configuration();
  context.package = {std::string(kProductName), kSemanticVersion};
  context.default_window_icon = default_window_icon();
  // Only the address is kept, so the table must outlive the context.
  context.assets = &assets;
  return context;
}

namespace detail {

namespace {

// Lives on the stack of run_on_build_thread and is shared with the new thread without a lock:
// thread creation and the join order the accesses.
struct BuildJob {
  std::function<AppContext()> build;
  std::optional<AppContext> context;
  std::string failure;
};

void* run_build_job(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  pthread_setname_np(pthread_self(), kBuildThreadName);
  // An exception leaving a thread's start function would end the program, so its text is stored
  // for the caller instead.
  try {
    job->context.emplace(job->build());
  } catch (const std::exception& e) {
    job->failure = std::string(kContextPanicError) + ": " + e.what();
  } catch (...) {
    job->failure = std::string(kContextPanicError);
  }
  return nullptr;
}

// The pthread calls return their error code rather than setting errno, so the code is passed in.
std::string thread_error(int code) { return std::string(kThreadCreateError) + std::strerror(code); }

}  // namespace

Result<AppContext> run_on_build_thread(std::function<AppContext()> build) {
  BuildJob job{std::move(build), std::nullopt, {}};

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Error{thread_error(rc)};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kBuildThreadStackBytes);
  // Skipped when the stack size was refused, so the build never runs on a default stack; rc then
  // still holds the first error.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_build_job, &job);
  // Needed on success and failure alike; a thread already created is not affected by it.
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error{thread_error(rc)};

  // Must come before job is read and before this function returns, since the thread writes into
  // this stack frame.
  pthread_join(thread, nullptr);
  // An empty context means the build threw, and failure then holds the text.
  if (!job.context) return Error{job.failure};
  return std::move(*job.context);
}

}  // namespace detail

Result<AppContext> build_context_on_thread(const assets::EmbeddedAssetTable& assets) {
  // Capturing by reference is enough for the call, because the thread is joined before it returns.
  return detail::run_on_build_thread([&assets] { return build_context(assets); });
}

}  // namespace kiru::config
