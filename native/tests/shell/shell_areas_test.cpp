// The shell's own operation areas on a real shell under the test's X display
// (Xvfb, one 1920 × 1080 screen, no window manager): window and monitor
// queries, the web views, the app's identity, folders, and pictures kept per
// window until the window goes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/image/png_encode.h"
#include "shell/core_areas.h"
#include "shell/path_ops.h"
#include "support/shell_session.h"
#include "support/temp_files.h"

namespace kiru::shell {
namespace {

using namespace kiru::testing;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would go on.
#define NEEDS_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display"

// Calls one operation of an area as the page of `label` would, and waits
// (generously) for its answer, which may come from another thread.
Result<Json> call(Plugin& area, App& app, std::string_view op, Json args = Json::object(),
                  std::string label = "main") {
  // Shared with the responder, so an answer that arrives after the wait below has given up still
  // finds a live promise.
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto settled = answer->get_future();
  Invocation invocation{fmt::format("plugin:{}|{}", area.area(), op), std::move(args), std::move(label)};
  // A promise takes one value only, so an operation that answered twice would throw here.
  Responder reply([answer](Result<Json> r) { answer->set_value(std::move(r)); });
  // False means that the area does not know the operation. The tests compare this text to tell an
  // unknown operation from one that ran and failed.
  if (!area.handle(app, op, invocation, reply)) return error("not handled");
  if (settled.wait_for(20s) != std::future_status::ready) return error("no answer in time");
  return settled.get();
}

class ShellAreas : public ::testing::Test {
 protected:
  // Each test gets its own data and state folders. The variables must be set before the session
  // starts, so that the app can find its folders through them.
  void SetUp() override {
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
  }
  TempDir data_;
  TempDir state_;
};

TEST_F(ShellAreas, WindowQueriesAnswerTheDisplaysMonitorsPointerThemeAndState) {
  NEEDS_DISPLAY();
  run_shell_session([](App& app, EventLog&) {
    WindowArea window;
    auto monitors = call(window, app, "available_monitors");
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    const Json& screen = (*monitors)[0];
    EXPECT_EQ(screen["size"], (Json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(screen["position"], (Json{{"x", 0}, {"y", 0}}));

    struct Point {
      // Kept as Json so that whole and fractional coordinates reach the operation as the page
      // would send them.
      Json x, y;
      bool on_screen;
    };
    // The right and bottom edges are exclusive: x = 1919.5 is still on the 1920 wide screen, 1920
    // is not, and y = 1080 is already below it. The last point is far beyond the range of an int
    // and must simply find no monitor.
    const Point points[] = {{0, 0, true},        {1919.5, 1079, true}, {1920, 10, false},
                            {-1, 500, false},    {10, 1080, false},    {1e300, -1e300, false}};
    for (const auto& p : points) {
      SCOPED_TRACE(fmt::format("{}, {}", p.x.dump(), p.y.dump()));
      auto found = call(window, app, "monitor_from_point", {{"x", p.x}, {"y", p.y}});
      ASSERT_TRUE(found) << found.error();
      if (p.on_screen) EXPECT_EQ(*found, screen);
      else EXPECT_TRUE(found->is_null());
    }
    // A coordinate of the wrong type or a missing one is an error, whereas a point off the screen
    // is a successful answer of null.
    EXPECT_FALSE(call(window, app, "monitor_from_point", {{"x", "10"}, {"y", 10}}));
    EXPECT_FALSE(call(window, app, "monitor_from_point", {{"x", 10}}));

    auto cursor = call(window, app, "cursor_position");
    ASSERT_TRUE(cursor) << cursor.error();
    // Where the pointer rests is not set by the test, so only the screen's bounds are checked.
    EXPECT_GE((*cursor)["x"].get<int>(), 0);
    EXPECT_LT((*cursor)["x"].get<int>(), 1920);
    EXPECT_GE((*cursor)["y"].get<int>(), 0);
    EXPECT_LT((*cursor)["y"].get<int>(), 1080);

    // The desktop's theme as GTK sees it; a preference for dark reads dark.
    on_main(app, [] {
      // GTK settings may be touched only on the main thread, hence on_main. Both properties are
      // set to give a known light start whatever the desktop has configured.
      g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme",
                   FALSE, nullptr);
      return 0;
    });
    EXPECT_EQ(call(window, app, "theme").value(), "light");
    on_main(app, [] {
      // The theme name stays Adwaita, so the dark answer can come only from the preference.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
      return 0;
    });
    EXPECT_EQ(call(window, app, "theme").value(), "dark");
    on_main(app, [] {
      // The preference is switched off again, so here the dark answer has to come from the theme's
      // name.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name",
                   "Yaru-Dark", nullptr);
      return 0;
    });
    EXPECT_EQ(call(window, app, "theme").value(), "dark");

    for (auto op : {"is_maximized", "is_minimized", "is_fullscreen"}) EXPECT_EQ(call(window, app, op).value(), false) << op;
    // The bar may neither resize nor maximise: the toggle leaves it as it is.
    EXPECT_EQ(call(window, app, "internal_toggle_maximize").value(), nullptr);
    EXPECT_EQ(call(window, app, "is_maximized").value(), false);

    // The label argument picks the window and takes the place of the calling page's own, which is
    // "main" in these calls.
    EXPECT_EQ(call(window, app, "available_monitors", {{"label", "nope"}}).error(), "window 'nope' not found");
    for (auto op : {"activity_name", "scene_identifier"}) EXPECT_EQ(call(window, app, op).error(), "not handled") << op;
  });
}

TEST_F(ShellAreas, EachWindowHasOneWebViewThatFillsIt) {
  NEEDS_DISPLAY();
  run_shell_session([](App& app, EventLog&) {
    WebviewArea webview;
    // The outer braces make an array with one object in it, not a single object.
    EXPECT_EQ(call(webview, app, "get_all_webviews").value(), (Json{{{"label", "main"}, {"windowLabel", "main"}}}));
    EXPECT_EQ(call(webview, app, "webview_position").value(), (Json{{"x", 0}, {"y", 0}}));
    auto inner = app.get_window("main")->inner_size();
    ASSERT_TRUE(inner);
    // Compared with the window's measured inner size instead of fixed numbers, since the claim is
    // that the view fills the window.
    EXPECT_EQ(call(webview, app, "webview_size").value(), (Json{{"width", inner->width}, {"height", inner->height}}));
    EXPECT_EQ(call(webview, app, "webview_size", {{"label", "nope"}}).error(), "window 'nope' not found");
    EXPECT_EQ(call(webview, app, "internal_toggle_devtools").error(), "not handled");
  });
}

TEST_F(ShellAreas, TheAppAreaAnswersItsIdentityAndFoldersFollowTheApp) {
  NEEDS_DISPLAY();
  run_shell_session([](App& app, EventLog&) {
    AppArea area;
    EXPECT_EQ(call(area, app, "shell_version").value(), "1.2.1");
    EXPECT_TRUE(call(area, app, "bundle_type").value().is_null());
    // Registering and removing a listener both answer null; the pair uses 4 as handler and as
    // channelId.
    EXPECT_EQ(call(area, app, "register_listener", {{"event", "back-button"}, {"handler", 4}}).value(), nullptr);
    EXPECT_EQ(call(area, app, "remove_listener", {{"event", "back-button"}, {"channelId", 4}}).value(), nullptr);
    // Without its arguments the registration is refused, so the null above is not what any call
    // gets.
    EXPECT_FALSE(call(area, app, "register_listener", Json::object()));

    PathArea path;
    // The folder is passed as the number of its enum value, and the answer must equal the path the
    // app itself reports.
    EXPECT_EQ(call(path, app, "resolve_directory", {{"directory", static_cast<std::uint32_t>(BaseDirectory::AppData)}}).value(), app.data_dir().string());
    EXPECT_EQ(call(path, app, "resolve_directory", {{"directory", static_cast<std::uint32_t>(BaseDirectory::AppLog)}, {"path", "kiru.log"}}).value(),
              (app.log_dir() / "kiru.log").string());
    // A path that climbs out of the base folder is refused, not resolved.
    EXPECT_FALSE(call(path, app, "resolve_directory", {{"directory", static_cast<std::uint32_t>(BaseDirectory::AppData)}, {"path", "../x"}}));
  });
}

TEST_F(ShellAreas, PicturesAreDecodedOffTheMainThreadAndGoWithTheirWindow) {
  NEEDS_DISPLAY();
  TempDir files;
  // Two pixels in one row, four bytes each: opaque red, then blue with an alpha of 128.
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 0, 255, 128};
  auto png = image::encode_png_rgba(rgba, 2, 1);
  ASSERT_TRUE(png);
  write_bytes(files / "dot.png", *png);
  const std::string file = (files / "dot.png").string();
  run_shell_session([&](App& app, EventLog&) {
    ImageArea image;
    ResourcesArea resources;
    auto rid = call(image, app, "from_path", {{"path", file}});
    ASSERT_TRUE(rid) << rid.error();
    // The half-transparent pixel must come back as 0, 0, 255, 128; colours multiplied by their
    // alpha would give a blue of about 128.
    EXPECT_EQ(call(image, app, "rgba", {{"rid", *rid}}).value(), Json(rgba));
    EXPECT_EQ(call(resources, app, "close", {{"rid", *rid}}).value(), nullptr);
    // The id was closed through the resources area, yet the image area no longer knows it: both
    // work on the same pictures.
    EXPECT_FALSE(call(image, app, "size", {{"rid", *rid}}));
    EXPECT_EQ(call(image, app, "close", {{"rid", *rid}}).error(), "not handled") << "close is the resources area's";

    // A window's pictures go with its document and with the window.
    config::WindowOptions options;
    options.label = "probe";
    options.url = "index.html";
    options.width = 200;
    options.height = 100;
    ASSERT_TRUE(app.create_window(options));
    // Pictures made once its first document is in: a commit drops those before it.
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(app.get_window("probe")->native_handle())));
    // The view belongs to the main thread, so even this query is sent there. The pointer is valid
    // only while the "probe" window exists and is not used after the close below.
    auto loaded = [&] { return on_main(app, [&] { return !webkit_web_view_is_loading(view); }); };
    ASSERT_TRUE(eventually(loaded));
    // Called with the label "probe", so the picture is counted for that window and not for "main".
    ASSERT_TRUE(call(image, app, "from_bytes", {{"bytes", Json(*png)}}, "probe"));
    EXPECT_EQ(app.image_resources().count("probe"), 1u);
    on_main(app, [&] {
      webkit_web_view_reload(view);
      return 0;
    });
    // Polled because reload only starts the load; the pictures go later, when the new document is
    // committed.
    EXPECT_TRUE(eventually([&] { return app.image_resources().count("probe") == 0; }))
        << "the reloaded page starts without them";
    // The reload must be over before the next picture is made, so that its absence at the end can
    // be put down to the closed window.
    ASSERT_TRUE(eventually(loaded));

    auto kept = call(image, app, "from_bytes", {{"bytes", Json(*png)}}, "probe");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(app.image_resources().count("probe"), 1u);
    ASSERT_TRUE(app.get_window("probe")->close());
    // Closing is not finished when close() returns, so the test waits until the label no longer
    // finds a window.
    EXPECT_TRUE(eventually([&] { return !app.get_window("probe"); }));
    // Checked once, without waiting: by the time the window cannot be found, its pictures must be
    // gone as well.
    EXPECT_EQ(app.image_resources().count("probe"), 0u);
  });
}

}  // namespace
}  // namespace kiru::shell
