// The notch strip built on a real shell under the test's X display, with an
// injected notch geometry (X11 screens have none of their own).

#include <cstdlib>

#include <gtest/gtest.h>

#include "shell/assets/embedded_assets.h"
#include "core/config/app_configuration.h"
#include "shell/plugins.h"
#include "shell/shell.h"
#include "windows/notch.h"

KIRU_DECLARE_ASSET_TABLE(kiru_test_fixture);

namespace kiru::windows {
namespace {

struct StripSeen {
  bool exists = false;
  bool visible = false;
  shell::Window::Geometry geometry;
  bool is_panel = false;
};

// Runs a shell whose setup hook builds the strip, reads it back once the
// loop has run it, then ends the loop.
StripSeen run_with_notch(NotchGeometry notch) {
  StripSeen seen;
  auto context = config::build_context(kiru_test_fixture_asset_table());
  context.config.windows.clear();  // no main window: only the strip
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::FloatingPanelPlugin>()).plugin(std::make_unique<shell::StorePlugin>());
  builder.setup([&](shell::App& app) -> Result<void> {
    create_notch_strip(app, notch);
    // Let the window manager place it, then look.
    app.post_to_main([&app, &seen] {
      if (auto strip = app.get_window(kNotchLabel)) {
        seen.exists = true;
        seen.visible = strip->is_visible();
        seen.geometry = strip->geometry();
        seen.is_panel = app.plugin<shell::FloatingPanelPlugin>()->panels().get(kNotchLabel).ok();
      }
      app.exit(0);
    });
    return {};
  });
  shell::LaunchOptions launch{{"notch_window_test"}, false, false};
  EXPECT_EQ(builder.run(std::move(context), nullptr, launch), 0);
  return seen;
}

TEST(NotchWindow, StripIsAVisibleFloatingPanelCentredOnTheNotch) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  auto seen = run_with_notch(NotchGeometry{800, 0, 200, 32, 1});
  ASSERT_TRUE(seen.exists);
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.is_panel);
  EXPECT_EQ(seen.geometry.width, 400);
  EXPECT_EQ(seen.geometry.height, 80);
  EXPECT_EQ(seen.geometry.x, 700);
  EXPECT_EQ(seen.geometry.y, 0);
}

}  // namespace
}  // namespace kiru::windows
