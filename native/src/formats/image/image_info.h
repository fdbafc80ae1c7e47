#pragma once
// What a picture is, from its first bytes: the format by its signature and
// the size from its header, without decoding any pixel. Used to describe an
// image before it is sent and to check an upload's type.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kiru::image {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp };

struct ImageInfo {
  ImageFormat format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format its signature names, or none.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> bytes);

// Format and size, or none when the format is unknown or the header is cut
// short or malformed before the size.
std::optional<ImageInfo> read_image_info(std::span<const std::uint8_t> bytes);

std::string_view format_name(ImageFormat format);  // "png", "jpeg", "gif", "webp", "bmp"

}  // namespace kiru::image
