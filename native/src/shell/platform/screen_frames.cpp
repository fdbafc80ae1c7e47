#include "shell/platform/screen_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace kiru::platform {

bool copy_frame_bgrx(std::span<const std::uint8_t> bytes, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, PixelOrder order, std::vector<std::uint8_t>& out) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (width == 0 || height == 0 || stride < row) return false;
  // The last row needs only its pixels, not a whole stride.
  if (bytes.size() < stride * (height - 1) + row) return false;
  out.resize(row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = bytes.data() + stride * y;
    std::uint8_t* dst = out.data() + row * y;
    if (order == PixelOrder::BGRx) {
      std::memcpy(dst, src, row);
      continue;
    }
    for (std::size_t x = 0; x < row; x += 4) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
      dst[x + 3] = src[x + 3];
    }
  }
  return true;
}

std::optional<std::string> RestoreTokenStore::load() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::string token(kMaxTokenBytes + 1, '\0');
  in.read(token.data(), static_cast<std::streamsize>(token.size()));
  token.resize(static_cast<std::size_t>(in.gcount()));
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.empty() || token.size() > kMaxTokenBytes) return std::nullopt;
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  return token;
}

Result<void> RestoreTokenStore::save(std::string_view token) const {
  if (token.empty() || token.size() > kMaxTokenBytes) return error(std::string("the restore token has no usable form"));
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  const auto temporary = std::filesystem::path(file_).concat(".part");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return error(fmt::format("cannot write {}: {}", temporary.string(), std::strerror(errno)));
  const std::string text = std::string(token) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return error(fmt::format("cannot write {}", file_.string()));
  }
  return {};
}

void RestoreTokenStore::clear() const {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

}  // namespace kiru::platform
