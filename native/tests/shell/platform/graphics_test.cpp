/*
 * Builds small fake /dev trees in a temporary folder and asks has_graphics_device about each, so
 * the answers do not depend on the machine's own devices. A render node or a numbered nvidia node
 * counts as a device, while a card node or a control node alone does not.
 */
#include "shell/platform/graphics.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_files.h"

namespace {

using kiru::platform::has_graphics_device;

struct DeviceCase {
  const char* name;
  std::vector<const char*> entries;  // files under a fake /dev
  bool expected;
};

class GraphicsDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(GraphicsDevice, IsFoundByItsDeviceNode) {
  kiru::testing::TempDir dev;
  for (const char* entry : GetParam().entries) {
    auto file = dev / entry;
    // Entries such as "dri/card0" lie in a subfolder, and an ofstream does not create missing
    // folders.
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream creates an empty file and closes it at once. These are plain files, so a
    // lookup that insisted on real device nodes would fail the positive cases.
    std::ofstream{file};
  }
  EXPECT_EQ(has_graphics_device(dev.path()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, GraphicsDevice,
    ::testing::Values(DeviceCase{"NothingAtAll", {}, false},
                      DeviceCase{"RenderNode", {"dri/card0", "dri/renderD128"}, true},
                      DeviceCase{"CardWithoutRenderNode", {"dri/card0", "dri/by-path/x"}, false},
                      DeviceCase{"NvidiaDevice", {"nvidia0", "nvidiactl"}, true},
                      DeviceCase{"NvidiaControlOnly", {"nvidiactl", "nvidia-modeset", "nvidia"}, false},
                      DeviceCase{"OtherDevices", {"null", "snd/pcmC0D0c", "fb0"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphicsDevice, AMissingFolderIsNoDevice) {
  kiru::testing::TempDir dev;
  EXPECT_FALSE(has_graphics_device(dev / "absent"));
}

}  // namespace
