/*
 * Pins the values the application is built with and checks the code that parses and serves them.
 * Expected values are written out by hand, so a change to the configuration has to be repeated
 * here. The first tests call the accessors directly; the Context tests then build the whole
 * context on its own thread and check some of the same figures again: one window, two plugins, 100
 * permission keys and 4096 icon bytes. A change to one of those figures therefore needs both
 * places updated. The public key test runs the local Base64 decoder twice, on the outer text and
 * on the key line inside it.
 */
#include "core/config/app_configuration.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets/embedded_assets.h"

namespace kiru::config {
namespace {

// Strict standard Base64 (with padding); nullopt on any other character.
std::optional<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Padded Base64 comes in groups of four, so another length is refused at once. The tail handling
  // below relies on this: with at most two '=' the characters left over number zero, two or three,
  // never one. Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    // Once an '=' has been seen a further alphabet character is refused, so padding can stand at
    // the end and nowhere else: "Zg=a" gives nullopt.
    if (padding > 0) return std::nullopt;
    const auto index = kAlphabet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(index);
    if (++count == 4) {
      // Four characters fill 24 bits. The cast to char keeps the low eight, so shifting by 16, 8
      // and 0 cuts out the three bytes from the top down.
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // The loop counts '=' without limiting it, so "A===" and "====" get this far and are refused
  // here.
  if (padding > 2) return std::nullopt;
  // Two leftover characters carry 12 bits: one byte and four spare bits, which are dropped without
  // being checked.
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  // Three characters carry 18 bits: two bytes and two spare bits. For "RWQ=" the indexes 17, 22
  // and 16 make 71056; shifted by 10 that is 69, 'E', and shifted by 2 its low eight bits are 100,
  // 'd'.
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

TEST(Identity, ConstantsAndParsedVersion) {
  const AppConfiguration config = app_configuration();
  EXPECT_EQ(config.identity.product_name, "kiru");
  EXPECT_EQ(config.identity.version, "1.2.1");
  EXPECT_EQ(config.identity.identifier, "com.kiru.app");
  EXPECT_EQ(config.identity.deep_link_scheme, "kiru");
  EXPECT_EQ(kSemanticVersion, (SemanticVersion{1, 2, 1}));
  EXPECT_EQ(kSemanticVersion.to_string(), "1.2.1");
}

TEST(Identity, SemanticVersionParsing) {
  struct Case {
    std::string_view text;
    std::optional<SemanticVersion> expected;
  };
  const Case cases[] = {
      {"1.2.1", SemanticVersion{1, 2, 1}},
      {"10.0.42", SemanticVersion{10, 0, 42}},
      {"", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.1.0", std::nullopt},
      {"1..1", std::nullopt},
      {"1.2.", std::nullopt},
      {".2.1", std::nullopt},
      {"v1.2.1", std::nullopt},
      {"1.2.1-beta", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  // A version is exactly three plain numbers with nothing before, between or after but the dots.
  // The twenty-digit case does not fit in 64 bits and has to be refused, not wrapped to a smaller
  // number.
  for (const Case& c : cases) EXPECT_EQ(SemanticVersion::parse(c.text), c.expected) << c.text;

  // The updater orders versions field by field, not as text.
  EXPECT_LT((SemanticVersion{1, 2, 1}), (SemanticVersion{1, 10, 0}));
  // The first field decides even when both later fields are smaller.
  EXPECT_GT((SemanticVersion{2, 0, 0}), (SemanticVersion{1, 99, 99}));
}

TEST(Windows, MainWindowIsTheOnlyEntryAndStartsHidden) {
  const AppConfiguration config = app_configuration();
  // This has to end the test on failure, because front() on an empty vector is undefined.
  ASSERT_EQ(config.windows.size(), 1u);
  const ConfiguredWindow& w = config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kiru");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.content_protected);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Transparent);
  // Nothing beyond the table is set: the setup hook places and sizes the window.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.background_color || w.parent);
}

TEST(Windows, CodeCreatedDefaultsAreAPlainWindow) {
  // Windows made in code start from these defaults, which differ from the configured main window:
  // that one is hidden, undecorated, on top and content protected.
  const WindowOptions w;
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.decorations);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.content_protected);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);
}

TEST(BuildAndPackaging, Settings) {
  const AppConfiguration config = app_configuration();
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.build.dev_url, "http://127.0.0.1:5173/");
  EXPECT_EQ(config.packaging.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(config.packaging.tray_icon);
  EXPECT_FALSE(config.security.csp);
  EXPECT_FALSE(config.security.dev_csp);
  EXPECT_TRUE(config.security.headers.empty());
  EXPECT_TRUE(config.security.asset_protocol_scope.empty());
}

TEST(BuildAndPackaging, DefaultWindowIconIsA32SquareOfRgba) {
  const WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of four bytes make 4096. The pixel helper indexes without a bounds check, so a
  // wrong size must stop the test here.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels lie row by row: pixel(16, 4) points at byte (4 * 32 + 16) * 4 = 576, and offsets 0 to 3
  // from there are red, green, blue and alpha.
  auto pixel = [&](std::size_t x, std::size_t y) { return &icon.rgba[(y * 32 + x) * 4]; };
  // Rounded corners are see-through, the body opaque, the centre mark lighter.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 4)[3], 255);
  EXPECT_EQ(pixel(16, 16)[3], 255);
  EXPECT_GT(pixel(16, 16)[0], pixel(16, 4)[0] + 50);
}

TEST(Plugins, ExactlyDeepLinkAndUpdater) {
  const PluginConfiguration plugins = app_configuration().plugins;
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["kiru"]}})"));
  const nlohmann::json& updater = plugins.at("updater");
  // With the size fixed at two, the two lookups below leave no room for an extra updater setting
  // to slip in.
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({std::string(updater_endpoint())}));
  EXPECT_EQ(updater.at("pubkey"), std::string(updater_pubkey()));
}

TEST(Plugins, UpdaterEndpointIsOneFixedHttpsManifest) {
  const std::string_view url = updater_endpoint();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/latest.json")) << url;
  // The two fixed ends alone come to 20 characters and would pass both checks above, so a longer
  // text is needed to leave space for a host.
  EXPECT_GT(url.size(), std::string_view("https:///latest.json").size()) << "no host";
  EXPECT_EQ(url.find("{{"), std::string_view::npos) << url;
}

TEST(Plugins, UpdaterPubkeyHasTheSignedKeyForm) {
  const std::string_view pubkey = updater_pubkey();
  // The decoded text is a 39-character prefix, 16 hex digits, a newline and a 57-character key
  // line, 113 bytes together. That takes 38 Base64 groups, the last with one '=', hence 152
  // characters.
  ASSERT_EQ(pubkey.size(), 152u);
  const auto text = base64_decode(pubkey);
  ASSERT_TRUE(text) << "outer text is not Base64";

  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(text->starts_with(prefix)) << *text;
  const auto first_newline = text->find('\n');
  ASSERT_EQ(first_newline, prefix.size() + 16) << *text;
  const std::string key_id_hex = text->substr(prefix.size(), 16);
  ASSERT_TRUE(std::all_of(key_id_hex.begin(), key_id_hex.end(), [](unsigned char c) { return std::isxdigit(c); }));

  const std::string key_line = text->substr(first_newline + 1);
  ASSERT_EQ(key_line.size(), 57u) << "56 Base64 characters and a newline";
  ASSERT_EQ(key_line.back(), '\n');
  const auto key = base64_decode(std::string_view(key_line).substr(0, 56));
  ASSERT_TRUE(key) << "key line is not Base64";
  // 56 Base64 characters without padding give 42 bytes: two for the tag, eight for the key id and
  // 32 for the key.
  ASSERT_EQ(key->size(), 42u) << "tag, key id, Ed25519 key";
  EXPECT_EQ(key->substr(0, 2), "Ed");

  // The comment shows the key id as a little-endian 64-bit number.
  std::uint64_t key_id = 0;
  // Goes from byte 9 of the key down to byte 2, so the last stored byte ends up highest: 01 02 03
  // 04 05 06 07 08 becomes 0807060504030201. Without the cast to unsigned char a byte from 0x80 up
  // could be sign-extended and overwrite the higher bits with ones.
  for (int i = 7; i >= 0; --i) key_id = (key_id << 8) | static_cast<unsigned char>((*key)[2 + i]);
  // Sixteen hex digits and the terminating zero; the zero padding in the format keeps the width
  // fixed when the id starts with small digits.
  char shown[17];
  std::snprintf(shown, sizeof shown, "%016llX", static_cast<unsigned long long>(key_id));
  std::string comment_id = key_id_hex;
  // The formatted number has upper-case digits, so the comment's id is raised to match and its
  // letter case does not matter.
  std::transform(comment_id.begin(), comment_id.end(), comment_id.begin(), ::toupper);
  EXPECT_EQ(comment_id, shown);
}

TEST(Permissions, DefinesOneHundredLocalAnyWindowKeys) {
  const UiPermissionSet set = UiPermissionSet::standard();
  EXPECT_EQ(set.size(), 100u);
  // Each key must have exactly one entry, open to local pages in windows of any label. The size is
  // asserted before entries[0] is read.
  for (const auto& [key, entries] : set) {
    EXPECT_TRUE(key.starts_with("plugin:") && key.find('|') != std::string::npos) << key;
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].origin, OriginKind::Local) << key;
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"*"}) << key;
    EXPECT_TRUE(entries[0].webviews.empty()) << key;
    EXPECT_FALSE(entries[0].scope) << key;
  }
}

TEST(Permissions, AllowedAndRefusedFromLocalPages) {
  const UiPermissionSet set = UiPermissionSet::standard();
  struct Case {
    std::string_view key;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|show", true},
      {"plugin:window|hide", true},
      {"plugin:window|center", true},
      {"plugin:window|set_position", true},
      {"plugin:window|set_size", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:app|shell_version", true},
      {"plugin:event|emit_to", true},
      {"plugin:menu|set_as_help_menu_for_nsapp", true},
      {"plugin:tray|set_visible", true},
      {"plugin:resources|close", true},
      {"plugin:path|is_absolute", true},
      {"plugin:dialog|open", true},
      {"plugin:process|restart", true},
      {"plugin:window|close", false},
      {"plugin:window|destroy", false},
      {"plugin:window|set_always_on_top", false},
      {"plugin:window|set_min_size", false},
      {"plugin:dialog|message", false},
      {"plugin:dialog|save", false},
      {"plugin:dialog|confirm", false},
      {"plugin:process|exit", false},
      {"plugin:store|set", false},
      {"plugin:updater|check", false},
      {"plugin:global-shortcut|register", false},
      {"plugin:opener|open_url", false},
      {"plugin:deep-link|get_current", false},
      {"plugin:log|log", false},
      {"window|show", false},
      {"plugin:window|show ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // The standard entries use the "*" window pattern, so the answer must not depend on the label,
    // not even for an unknown or empty one.
    for (std::string_view label : {"main", "detached-note-abc", "settings", ""}) {
      EXPECT_EQ(set.allows(c.key, OriginKind::Local, label), c.allowed) << c.key << " in '" << label << "'";
    }
  }
}

TEST(Permissions, RemoteOriginIsRefusedEverything) {
  const UiPermissionSet set = UiPermissionSet::standard();
  // The keys come from the set itself, so each has a local grant and a refusal here can come from
  // the origin alone.
  for (const auto& entry : set) {
    EXPECT_FALSE(set.allows(entry.first, OriginKind::Remote, "main")) << entry.first;
  }
}

TEST(Permissions, LabelGlob) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "detached-note-abc", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"detached-note-*", "detached-note-abc", true},
      {"detached-note-*", "detached-note-", true},
      {"detached-note-*", "detached-not", false},
      {"*-note-*", "detached-note-abc", true},
      {"*c", "abcabc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "x", true},
      {"", "", true},
      {"", "main", false},
  };
  // A star may match nothing and may have to reach past an early match: for "*c" against "abcabc"
  // it must take "abcab", since stopping at the first 'c' leaves text over. A pattern without a
  // star has to match the whole label.
  for (const Case& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(Permissions, RefusalText) {
  EXPECT_EQ(acl_refusal("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(Context, BuiltOnItsOwnThreadWithEverything) {
  // The context keeps a pointer to this table, not a copy, so the table must outlive it.
  const assets::EmbeddedAssetTable table{};
  const Result<AppContext> built = build_context_on_thread(table);
  ASSERT_TRUE(built.ok()) << built.error();
  const AppContext& context = built.value();
  EXPECT_EQ(context.assets, &table);
  EXPECT_EQ(context.package.name, "kiru");
  EXPECT_EQ(context.package.version, (SemanticVersion{1, 2, 1}));
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context.config.windows.size(), 1u);
  EXPECT_EQ(context.config.plugins.size(), 2u);
  EXPECT_EQ(context.permissions().size(), 100u);
}

TEST(Context, BuildThreadHasItsNameAndAn8MiBStack) {
  std::string name;
  std::size_t stack = 0;
  const assets::EmbeddedAssetTable table{};
  // The lambda fills name and stack from the build thread through references. They are read after
  // the call has returned the lambda's result, so the two threads do not touch them at once.
  const Result<AppContext> built = detail::run_on_build_thread([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    // If the attributes cannot be read, stack stays 0 and the size check below fails instead of
    // passing unnoticed.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    return build_context(table);
  });
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(name, "build-context");
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(Context, ThrowingBuilderBecomesAnError) {
  const Result<AppContext> built =
      detail::run_on_build_thread([]() -> AppContext { throw std::runtime_error("out of memory"); });
  ASSERT_FALSE(built.ok());
  // An exception thrown on the build thread must come back as an error value to the caller. Just
  // the start of the message is fixed here; what follows it is left open.
  EXPECT_TRUE(built.error().starts_with("the generated application context panicked during creation"))
      << built.error();
}

}  // namespace
}  // namespace kiru::config
