// The desktop's capture layer against an X server of the test's own (Xvfb,
// RandR 1.6): monitors set and deleted through RandR, override-redirect
// windows of known colours, and every monitor grabbed on both paths
// (MIT-SHM and plain GetImage), decoded and checked for size and colour.
//
// The fixture keeps a connection of its own open for the whole suite, and
// Xvfb runs with -noreset: a server that resets when its last client leaves
// forgets the monitors and atoms set up here.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <sys/uio.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/vision/screen_grab.h"
#include "core/encoding/base64.h"
#include "shell/platform/screen_capture.h"
#include "support/jpeg_decode.h"

extern char** environ;

namespace kiru::capture::testing {
namespace {

using platform::CaptureDisplay;

constexpr std::uint32_t kScreenWidth = 4800, kScreenHeight = 1800;

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", size, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&server_pid, "Xvfb", nullptr, nullptr, argv.data(), environ), 0);
    close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&ready, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display = ":" + number;
    conn = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // The server takes the monitor requests only from a client that said it knows them.
    std::free(xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 6), nullptr));
  }
  static void TearDownTestSuite() {
    if (conn) xcb_disconnect(conn);
    if (server_pid > 0) {
      kill(server_pid, SIGTERM);
      waitpid(server_pid, nullptr, 0);
    }
  }

  static xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, name.size(), name.c_str()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
  }
  static xcb_randr_output_t screen_output() {
    auto* res = xcb_randr_get_screen_resources_reply(conn, xcb_randr_get_screen_resources(conn, root->root), nullptr);
    const xcb_randr_output_t out = res && xcb_randr_get_screen_resources_outputs_length(res) > 0
                                       ? xcb_randr_get_screen_resources_outputs(res)[0]
                                       : 0;
    std::free(res);
    return out;
  }
  static void sync() { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }

  // A monitor of that name over the rectangle, on the screen's one output or on none.
  // The request is written by hand: libxcb 1.15's generated one sizes it
  // wrongly and the connection closes.
  static void set_monitor(const std::string& name, int x, int y, int w, int h, bool primary, bool on_output = false) {
    struct {
      xcb_randr_monitor_info_t info;
      xcb_randr_output_t output;
    } m{};
    m.info.nOutput = on_output ? 1 : 0;
    m.output = on_output ? screen_output() : 0;
    m.info.name = atom(name);
    m.info.primary = primary;
    m.info.x = static_cast<std::int16_t>(x);
    m.info.y = static_cast<std::int16_t>(y);
    m.info.width = static_cast<std::uint16_t>(w);
    m.info.height = static_cast<std::uint16_t>(h);
    m.info.width_in_millimeters = 300;
    m.info.height_in_millimeters = 200;
    xcb_randr_set_monitor_request_t request{};
    request.window = root->root;
    iovec parts[4];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    parts[3].iov_base = &m;
    parts[3].iov_len = sizeof(m.info) + (on_output ? sizeof(m.output) : 0);
    const xcb_protocol_request_t kind = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    const xcb_void_cookie_t cookie = {xcb_send_request(conn, XCB_REQUEST_CHECKED, parts + 2, &kind)};
    xcb_generic_error_t* failure = xcb_request_check(conn, cookie);
    EXPECT_EQ(failure, nullptr) << name << ": X error " << (failure ? int(failure->error_code) : 0);
    std::free(failure);
    ASSERT_FALSE(xcb_connection_has_error(conn));
  }
  static void delete_monitor(const std::string& name) {
    xcb_randr_delete_monitor(conn, root->root, atom(name));
    sync();
  }
  // An override-redirect window of one colour (0xRRGGBB) over the rectangle.
  static void paint(int x, int y, int w, int h, std::uint32_t colour) {
    const xcb_window_t window = xcb_generate_id(conn);
    const std::uint32_t values[] = {colour, 1};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, root->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, root->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(conn, window);
    sync();
  }

  static std::vector<CaptureDisplay> displays(platform::ScreenCapture& layer) {
    auto listed = layer.list_displays();
    EXPECT_TRUE(listed) << (listed ? "" : listed.error());
    return listed ? *listed : std::vector<CaptureDisplay>{};
  }

  // A grab through the whole path, decoded.
  static kiru::testing::DecodedJpeg grab(platform::ScreenCapture& layer, std::optional<std::uint32_t> id,
                                         std::string* failure = nullptr) {
    auto image = grab_display_blocking(layer, id);
    if (!image) {
      if (failure) *failure = image.error();
      return {};
    }
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(image->starts_with(prefix));
    auto bytes = encoding::base64_decode(std::string_view(*image).substr(prefix.size()));
    EXPECT_TRUE(bytes);
    return bytes ? kiru::testing::decode_jpeg(*bytes) : kiru::testing::DecodedJpeg{};
  }

  static void expect_colour(const kiru::testing::DecodedJpeg& d, std::array<int, 3> rgb) {
    ASSERT_FALSE(d.rgb.empty());
    for (auto [x, y] : {std::pair{0, 0}, std::pair{d.width / 2, d.height / 2}, std::pair{d.width - 1, d.height - 1}}) {
      const auto seen = d.at(x, y);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], rgb[c], 6) << x << "," << y << " channel " << c;
    }
  }

  static inline pid_t server_pid = 0;
  static inline std::string display;
  static inline xcb_connection_t* conn = nullptr;
  static inline xcb_screen_t* root = nullptr;
};

TEST_F(X11Capture, MonitorsAreListedAndGrabbedOnBothPaths) {
  auto layer = platform::x11_screen_capture(display);
  // The automatic monitor covers the screen.
  auto initial = displays(*layer);
  ASSERT_EQ(initial.size(), 1u);
  EXPECT_EQ(initial[0].name, "screen");
  EXPECT_EQ(initial[0].width, kScreenWidth);
  EXPECT_EQ(initial[0].height, kScreenHeight);

  // A monitor on the screen's output replaces the automatic one; another
  // takes no output.
  set_monitor("left", 0, 0, 1920, 1080, true, true);
  set_monitor("right", 1920, 0, 2880, 1800, false);
  paint(0, 0, 1920, 1080, 0xFF0000);
  paint(1920, 0, 2880, 1800, 0x0000FF);
  paint(0, 1080, 1920, 720, 0x00FF00);

  const auto listed = displays(*layer);
  ASSERT_EQ(listed.size(), 2u);
  std::map<std::string, CaptureDisplay> by_name;
  for (const auto& d : listed) by_name[d.name] = d;
  ASSERT_TRUE(by_name.count("left") && by_name.count("right"));
  EXPECT_EQ(by_name["left"].id, atom("left"));
  EXPECT_TRUE(by_name["left"].primary);
  EXPECT_FALSE(by_name["right"].primary);
  EXPECT_EQ(by_name["right"].x, 1920);
  EXPECT_EQ(by_name["right"].width, 2880u);
  EXPECT_EQ(monitor_json(by_name["right"]).dump(),
            R"({"id":)" + std::to_string(atom("right")) + R"(,"name":"right","width":2880,"height":1800,"primary":false})");

  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "GetImage");
    auto path = platform::x11_screen_capture(display, shm);
    const auto left = grab(*path, by_name["left"].id);
    EXPECT_EQ(left.width, 1920);
    EXPECT_EQ(left.height, 1080);
    expect_colour(left, {255, 0, 0});
    const auto right = grab(*path, by_name["right"].id);
    EXPECT_EQ(right.width, 1728);  // 2880 x 1800 fitted
    EXPECT_EQ(right.height, 1080);
    expect_colour(right, {0, 0, 255});
    const auto main = grab(*path, std::nullopt);  // the primary one
    EXPECT_EQ(main.width, 1920);
    expect_colour(main, {255, 0, 0});
    // A rectangle the screen does not hold: the server refuses it.
    CaptureDisplay outside{.id = 1, .name = "x", .x = 4000, .y = 0, .width = 1920, .height = 1080};
    auto refused = path->grab(outside, [](const platform::GrabbedPixels&) -> Result<void> { return {}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to copy data");
  }

  // Several grabs at once, each on a connection of its own.
  std::vector<std::future<int>> grabs;
  for (int i = 0; i < 4; ++i)
    grabs.push_back(std::async(std::launch::async, [&, i] {
      int ok = 0;
      for (int n = 0; n < 3; ++n) ok += grab(*layer, by_name[i % 2 ? "left" : "right"].id).width > 0;
      return ok;
    }));
  for (auto& g : grabs) EXPECT_EQ(g.get(), 3);

  // No primary: the first listed. An unplugged display's id grabs nothing.
  // (A monitor is set again after deleting it: the server refuses to
  // replace one in place.)
  delete_monitor("left");
  set_monitor("left", 0, 0, 1920, 1080, false, true);
  const auto first = displays(*layer).at(0);
  const auto chosen = grab(*layer, std::nullopt);
  EXPECT_EQ(chosen.width, static_cast<int>(fit_within_limits(first.width, first.height).width)) << first.name;
  delete_monitor("right");
  std::string failure;
  EXPECT_TRUE(grab(*layer, by_name["right"].id, &failure).rgb.empty());
  EXPECT_EQ(failure, "Selected screen unavailable");
  const auto last = displays(*layer);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].name, "left");
}

TEST_F(X11Capture, NoDisplayIsAListFailure) {
  auto layer = platform::x11_screen_capture(":999999");
  auto listed = layer->list_displays();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Failed to list displays: cannot open the display");
  std::string failure;
  EXPECT_TRUE(grab(*layer, std::nullopt, &failure).rgb.empty());
  EXPECT_EQ(failure, "Failed to list displays: cannot open the display");
}

}  // namespace
}  // namespace kiru::capture::testing
