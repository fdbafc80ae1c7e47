#pragma once
// The application's configuration: a constant record compiled into the program
// and assembled once at start-up. It fixes the identity, the main window, the
// build and packaging settings, the plugin settings and the shell operations
// that pages may call. Nothing here is read from a file at run time.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kiru::assets {
struct EmbeddedAssetTable;
}

namespace kiru::config {

// ---- Identity ---------------------------------------------------------------

inline constexpr std::string_view kProductName = "kiru";
inline constexpr std::string_view kTitle = "Kiru";
inline constexpr std::string_view kVersion = "1.2.1";
// Bundle identifier, and the name of the application data folder.
inline constexpr std::string_view kIdentifier = "com.kiru.app";
inline constexpr std::string_view kDeepLinkScheme = "kiru";
inline constexpr std::string_view kMainWindowLabel = "main";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  // Strict "MAJOR.MINOR.PATCH" with decimal digits only; nullopt otherwise.
  static constexpr std::optional<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;

  friend constexpr auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};

constexpr std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t part = 0;
  bool has_digit = false;
  for (char c : text) {
    if (c == '.') {
      if (!has_digit || ++part == 3) return std::nullopt;
      has_digit = false;
    } else if (c >= '0' && c <= '9') {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (parts[part] > (UINT64_MAX - digit) / 10) return std::nullopt;
      parts[part] = parts[part] * 10 + digit;
      has_digit = true;
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || !has_digit) return std::nullopt;
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

inline constexpr SemanticVersion kSemanticVersion = *SemanticVersion::parse(kVersion);

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string deep_link_scheme;
};

// ---- Windows ----------------------------------------------------------------

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, Overlay };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

// Options of any window the shell creates: the main window from the
// configuration, and every window made later in code. The defaults suit a
// plain code-created window; callers set what differs.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";
  std::string title{kTitle};
  double width = 800;  // logical points
  double height = 600;
  std::optional<double> x;  // no position: the window manager places it
  std::optional<double> y;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<Rgba> background_color;
  std::optional<std::string> parent;  // label of the parent window
  // Runs in the page's main frame at every load, before the page's scripts.
  std::optional<std::string> init_script;

  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  bool drag_drop_enabled = true;
  bool center = false;
  // A page redrawn on every frame (streamed text): on a machine without a
  // graphics device it is painted in one piece, without composited layers
  // (see create_web_view).
  bool streams_text = false;
  // The window whose web process this window's page shares (empty, or no
  // such window yet: a process of its own). A page opened from another
  // window then starts among code that process has already run, without a
  // process to launch; the two share one main thread and one crash.
  std::string shares_page_process_with;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool general_autofill_enabled = true;
};

// A window entry of the configuration; `create` means the shell makes it at start.
struct ConfiguredWindow : WindowOptions {
  bool create = true;
};

// The HUD bar: created hidden, shown by the setup hook once it floats.
ConfiguredWindow main_window();

// ---- Build, packaging, security ---------------------------------------------

struct BuildSettings {
  std::string frontend_dist;  // relative to the native project
  std::string dev_url;        // the UI's development server
};

inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kDevServerHost = "127.0.0.1";
inline constexpr std::uint16_t kDevServerPort = 5173;
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:5173/";

struct PackagingSettings {
  std::vector<std::string> icons;  // in bundle order
  bool tray_icon = false;
};

// Raw window icon pixels, row-major RGBA.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

inline constexpr std::uint32_t kWindowIconSide = 32;

// Drawn at start-up rather than decoded from a file: the default icon of
// every window.
WindowIcon default_window_icon();

struct SecuritySettings {
  // Pages are served unchanged: no policy, no extra headers, no local-file scope.
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::map<std::string, std::string> headers;
  std::vector<std::string> asset_protocol_scope;
};

// ---- Plugins ----------------------------------------------------------------

inline constexpr std::string_view kDeepLinkPlugin = "deep-link";
inline constexpr std::string_view kUpdaterPlugin = "updater";

// Settings per plugin id; plugins without settings have no entry.
using PluginConfiguration = std::map<std::string, nlohmann::json, std::less<>>;

// The maker's build settings.
std::string_view updater_endpoint();
std::string_view updater_pubkey();
// True in development and test builds (CMake option KIRU_DEV_OVERRIDES, which
// scripts/build turns on): the KIRU_*_DEV environment variables of the updater
// and the realtime service are honoured. Release builds ignore them.
bool dev_overrides_enabled();

// ---- UI permissions ---------------------------------------------------------

// Where the calling page came from: Local is the embedded assets, anything
// else is Remote.
enum class OriginKind { Local, Remote };

struct AllowedCommand {
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> windows;   // label patterns, '*' matches any run
  std::vector<std::string> webviews;  // label patterns
  std::optional<nlohmann::json> scope;
};

inline constexpr std::string_view kAclRefusalFormat = "Command {} not allowed by ACL";

// "Command <key> not allowed by ACL": the rejection of a shell call outside the set.
std::string acl_refusal(std::string_view command_key);

// Glob over window labels: '*' matches any run of characters, all else is literal.
bool label_matches(std::string_view pattern, std::string_view label);

// The shell operations ("plugin:<area>|<operation>") that pages may call.
class UiPermissionSet {
 public:
  using Map = std::map<std::string, std::vector<AllowedCommand>, std::less<>>;

  // The resolved set of this application.
  static UiPermissionSet standard();

  bool allows(std::string_view command_key, OriginKind origin, std::string_view window_label) const;
  std::size_t size() const { return commands_.size(); }
  bool contains(std::string_view command_key) const { return commands_.find(command_key) != commands_.end(); }

  Map::const_iterator begin() const { return commands_.begin(); }
  Map::const_iterator end() const { return commands_.end(); }

 private:
  Map commands_;
};

// ---- The whole -------------------------------------------------------------

struct AppConfiguration {
  Identity identity;
  std::vector<ConfiguredWindow> windows;
  BuildSettings build;
  PackagingSettings packaging;
  SecuritySettings security;
  PluginConfiguration plugins;
  UiPermissionSet permissions;
};

AppConfiguration app_configuration();

// What start-up hands to the shell; read-only and shared once built.
struct AppContext {
  AppConfiguration config;
  PackageIdentity package;
  WindowIcon default_window_icon;
  const assets::EmbeddedAssetTable* assets = nullptr;

  const UiPermissionSet& permissions() const { return config.permissions; }
};

AppContext build_context(const assets::EmbeddedAssetTable& assets);

inline constexpr std::size_t kBuildThreadStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kBuildThreadName = "build-context";
inline constexpr std::string_view kThreadCreateError = "unable to create thread with 8MiB stack: ";
inline constexpr std::string_view kContextPanicError =
    "the generated application context panicked during creation";

// Runs build_context on a thread of its own with an 8 MiB stack and waits for it.
Result<AppContext> build_context_on_thread(const assets::EmbeddedAssetTable& assets);

namespace detail {
// The thread part of build_context_on_thread, over any builder.
Result<AppContext> run_on_build_thread(std::function<AppContext()> build);
}  // namespace detail

}  // namespace kiru::config
