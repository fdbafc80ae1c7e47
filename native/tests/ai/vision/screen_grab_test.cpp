// The display list and the grab through the commands, over a capture layer
// in memory: the fit, the choice of display, trimmed rows, the short-buffer
// error, the logged grab failure and the unlogged failure of the job itself.

#include <gtest/gtest.h>

#include "ai/vision/screen_grab.h"
#include "capture_fixture.h"
#include "core/encoding/base64.h"
#include "fake_screen_capture.h"
#include "formats/image/image_info.h"

namespace kiru::capture::testing {
namespace {

using kiru::testing::FakePicture;
using kiru::testing::FakeScreenCapture;
using platform::CaptureDisplay;

TEST(ScreenFit, EachSideScaledByTheSmallestFactorAndNeverEnlarged) {
  struct Case {
    std::uint32_t w, h;
    FittedSize fitted;
  };
  const std::vector<Case> cases = {
      {2880, 1800, {1728, 1080}}, {3024, 1964, {1663, 1080}}, {5120, 2880, {1920, 1080}},
      {1920, 1200, {1728, 1080}}, {1920, 1080, {1920, 1080}}, {1600, 900, {1600, 900}},
      {100, 20000, {5, 1080}},    {1, 50000, {1, 1080}},      {40000, 3, {1920, 1}},
      {3840, 1, {1920, 1}},       {1, 1, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_within_limits(c.w, c.h), c.fitted) << c.w << "x" << c.h;
}

// An id that is asked for must match: 8 is refused although other displays exist, with no fall
// back to the primary one. An empty list has two answers, kScreenUnavailable when an id was given
// and kNoScreen when none was.
TEST(ScreenChoice, ByIdElseThePrimaryElseTheFirst) {
  const std::vector<CaptureDisplay> two = {{.id = 7, .name = "A"}, {.id = 9, .name = "B", .primary = true}};
  const std::vector<CaptureDisplay> none_primary = {{.id = 7, .name = "A"}, {.id = 9, .name = "B"}};
  EXPECT_EQ(choose_display(two, 7)->id, 7u);
  EXPECT_EQ(choose_display(two, std::nullopt)->id, 9u);
  EXPECT_EQ(choose_display(none_primary, std::nullopt)->id, 7u);
  EXPECT_EQ(choose_display(two, 8).error(), kScreenUnavailable);
  EXPECT_EQ(choose_display({}, 8).error(), kScreenUnavailable);
  EXPECT_EQ(choose_display({}, std::nullopt).error(), kNoScreen);
}

// Width and height of a screen image, or 0 x 0.
image::ImageInfo image_size(const std::string& answer) {
  // The answer is "ok " followed by a JSON string, so the prefix includes the opening quote and
  // the length below drops one more character for the closing quote. An error answer lacks the
  // prefix and ends up as 0 x 0, which fails the size checks of the caller.
  const std::string prefix = "ok \"data:image/jpeg;base64,";
  if (!answer.starts_with(prefix)) return {image::ImageFormat::Png, 0, 0};
  const std::string b64 = answer.substr(prefix.size(), answer.size() - prefix.size() - 1);
  const auto bytes = encoding::base64_decode(b64);
  if (!bytes) return {image::ImageFormat::Png, 0, 0};
  return image::read_image_info(*bytes).value_or(image::ImageInfo{image::ImageFormat::Png, 0, 0});
}

class ScreenGrab : public CaptureFixture {
 protected:
  // The member below is already constructed when SetUp runs, so the services and the test share
  // one layer, and later changes to it reach the commands.
  void SetUp() override { services->layer = layer; }
  std::shared_ptr<FakeScreenCapture> layer = std::make_shared<FakeScreenCapture>();
};

TEST_F(ScreenGrab, ListsTheDisplaysInTheLayersOrder) {
  // The primary display comes second here, so an answer sorted by primary or by id would fail. The
  // positions x and y are not part of the answer.
  layer->set_displays({{.id = 412, .name = "DP-1", .x = 0, .y = 0, .width = 2880, .height = 1800},
                       {.id = 97, .name = "Unknown Monitor 97", .x = 2880, .width = 1920, .height = 1080, .primary = true}});
  EXPECT_EQ(call("list_capture_monitors"),
            R"(ok [{"id":412,"name":"DP-1","width":2880,"height":1800,"primary":false},)"
            R"({"id":97,"name":"Unknown Monitor 97","width":1920,"height":1080,"primary":true}])");
  layer->set_displays({});
  EXPECT_EQ(call("list_capture_monitors"), "ok []");
  // A failed listing is answered but leaves no "[capture]" line in the log, unlike a failed grab.
  layer->fail_list("Failed to list displays: cannot open the display");
  EXPECT_EQ(call("list_capture_monitors"), "error Failed to list displays: cannot open the display");
  EXPECT_EQ(logged().find("[capture]"), std::string::npos) << logged();
}

TEST_F(ScreenGrab, GrabsThePrimaryDisplayFittedAsAJpegDataUrl) {
  // The primary display is again the second one, so taking the first of the list would give
  // 800x600 instead of 1728x1080.
  layer->set_displays({{.id = 1, .name = "A", .width = 800, .height = 600},
                       {.id = 2, .name = "B", .width = 2880, .height = 1800, .primary = true}});
  layer->set_picture(1, FakePicture::filled(800, 600, 10, 20, 30));
  // Rows padded past the width: trimmed before the fit.
  layer->set_picture(2, FakePicture::filled(2880, 1800, 200, 100, 50, 2880 * 4 + 64));
  const std::string answer = call("capture_screen");
  const auto size = image_size(answer);
  EXPECT_EQ(size.width, 1728u) << answer.substr(0, 80);
  EXPECT_EQ(size.height, 1080u);
  // The base64 text carries the padding its length needs.
  EXPECT_EQ((answer.size() - 3 - 2 - std::string("data:image/jpeg;base64,").size()) % 4, 0u);
  // The other display must not be grabbed at all, even though it has a picture ready.
  EXPECT_EQ(layer->grabbed(), std::vector<std::uint32_t>{2});

  // Small enough: its own size.
  layer->set_displays({{.id = 1, .name = "A", .width = 800, .height = 600}});
  const auto small = image_size(call("capture_screen"));
  EXPECT_EQ(small.width, 800u);
  EXPECT_EQ(small.height, 600u);
}

TEST_F(ScreenGrab, FailuresAreLoggedOnceAndAnsweredAsTheirText) {
  struct Case {
    const char* name;
    std::vector<CaptureDisplay> displays;
    std::optional<FakePicture> picture;
    std::string answer;
  };
  // One byte less than the full picture is enough to be refused, since the last row would be
  // incomplete.
  FakePicture short_one = FakePicture::filled(64, 48, 1, 2, 3);
  short_one.bytes.resize(short_one.bytes.size() - 1);
  // The order matters: one layer serves all the cases and no picture is taken back, so the case
  // without pixels for display 5 has to come before the one that sets a picture for it.
  const std::vector<Case> cases = {
      {"no display", {}, std::nullopt, "error No screen available to capture"},
      {"no pixels", {{.id = 5, .name = "E", .width = 64, .height = 48}}, std::nullopt, "error Failed to copy data"},
      {"a short pixel buffer", {{.id = 5, .name = "E", .width = 64, .height = 48}}, short_one,
       "error Failed to convert the pixel buffer into an image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    layer->set_displays(c.displays);
    if (c.picture) layer->set_picture(5, *c.picture);
    // Emptied for each case, so that a line logged by an earlier one cannot satisfy the check
    // below.
    log_lines.str("");
    EXPECT_EQ(call("capture_screen"), c.answer);
    // The first six characters of the answer are "error "; what follows must appear unchanged in
    // the log line.
    EXPECT_NE(logged().find("[warning] [capture] screen capture failed: " + c.answer.substr(6)), std::string::npos)
        << logged();
  }
}

TEST_F(ScreenGrab, AJobThatEndsAbnormallyAnswersItsDescriptionUnlogged) {
  // A grab that throws takes another path than one that returns an error: the exception is turned
  // into an answer with its text, and no "[capture]" line is written.
  services->grab = [](std::optional<std::uint32_t>) -> Result<std::string> { throw std::runtime_error("boom"); };
  EXPECT_EQ(call("capture_screen"), "error the blocking job failed: boom");
  EXPECT_EQ(logged().find("[capture]"), std::string::npos) << logged();
}

}  // namespace
}  // namespace kiru::capture::testing
