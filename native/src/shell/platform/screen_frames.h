#pragma once
// Toolkit-free pieces of the Wayland screen images: frames of a screen-cast
// stream into the grab's pixel layout, and the ScreenCast portal's restore
// token kept in the app's data folder (with it the desktop asks the user
// once, not at every start).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiru::platform {

// Byte order of a stream's 32-bit pixels in memory (the fourth byte unused or alpha).
enum class PixelOrder { BGRx, RGBx };

// One frame into `out` as rows of width × 4 bytes in B, G, R, X order; rows
// are `stride` bytes apart in `bytes`. False, `out` untouched, when `bytes`
// ends before the last row or the stride is shorter than a row.
bool copy_frame_bgrx(std::span<const std::uint8_t> bytes, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, PixelOrder order, std::vector<std::uint8_t>& out);

inline constexpr std::string_view kRestoreTokenFile = "screencast-restore-token";

// The token in one file, readable by the user alone. Anything that is not a
// plausible token (too long, control characters) reads as none.
class RestoreTokenStore {
 public:
  static constexpr std::size_t kMaxTokenBytes = 512;
  explicit RestoreTokenStore(std::filesystem::path file) : file_(std::move(file)) {}
  std::optional<std::string> load() const;
  // Replaced whole (written beside, then renamed), so a crash keeps the old one.
  Result<void> save(std::string_view token) const;
  void clear() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace kiru::platform
