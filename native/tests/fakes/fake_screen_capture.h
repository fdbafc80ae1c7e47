#pragma once
// A screen-capture layer in memory: displays as listed, a picture per
// display (B, G, R, X rows of any stride), and failures on demand. It counts
// its grabs and lets several run at once, like the desktop's.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/screen_capture.h"

namespace kiru::testing {

struct FakePicture {
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;  // bytes per row
  std::vector<std::uint8_t> bytes;

  // Every pixel B, G, R, X = b, g, r, 0; rows padded to `stride` (≥ width × 4).
  static FakePicture filled(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                            std::size_t stride = 0) {
    FakePicture p{w, h, stride ? stride : static_cast<std::size_t>(w) * 4, {}};
    p.bytes.assign(p.stride * h, 0xEE);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* px = &p.bytes[y * p.stride + x * 4];
        px[0] = b;
        px[1] = g;
        px[2] = r;
        px[3] = 0;
      }
    return p;
  }
};

class FakeScreenCapture final : public platform::ScreenCapture {
 public:
  void set_displays(std::vector<platform::CaptureDisplay> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
  }
  void set_picture(std::uint32_t id, FakePicture picture) {
    std::lock_guard lock(mutex_);
    pictures_[id] = std::move(picture);
  }
  void fail_list(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    list_failure_ = std::move(text);
  }

  Result<std::vector<platform::CaptureDisplay>> list_displays() override {
    std::lock_guard lock(mutex_);
    if (list_failure_) return error(*list_failure_);
    return displays_;
  }

  Result<void> grab(const platform::CaptureDisplay& display,
                    const std::function<Result<void>(const platform::GrabbedPixels&)>& use) override {
    FakePicture picture;
    {
      std::lock_guard lock(mutex_);
      grabbed_.push_back(display.id);
      auto it = pictures_.find(display.id);
      if (it == pictures_.end()) return error(std::string(platform::kCopyFailed));
      picture = it->second;
    }
    return use(platform::GrabbedPixels{picture.width, picture.height, picture.stride, picture.bytes});
  }

  std::vector<std::uint32_t> grabbed() const {
    std::lock_guard lock(mutex_);
    return grabbed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::CaptureDisplay> displays_;
  std::map<std::uint32_t, FakePicture> pictures_;
  std::optional<std::string> list_failure_;
  std::vector<std::uint32_t> grabbed_;
};

}  // namespace kiru::testing
