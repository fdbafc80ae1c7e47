#pragma once
// Whether the machine has a graphics device to draw with. Without one
// (a virtual display, most virtual machines) GL runs on the CPU, and pages
// painted through it cost far more than pages painted on the CPU directly.

#include <filesystem>

namespace kiru::platform {

// On Linux: a DRM render node ("<dev>/dri/renderD*") or an NVIDIA device
// ("<dev>/nvidia0"...). A DRM card without a render node (a firmware
// framebuffer) does not count: it cannot run GL.
bool has_graphics_device(const std::filesystem::path& dev = "/dev");

}  // namespace kiru::platform
