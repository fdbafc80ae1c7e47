/*
 * Builds a stateless decoder that chooses PNG or JPEG from the bytes' signature and hands the
 * pixels on.
 */
#include "app/image_files.h"

#include "formats/image/decode.h"
#include "formats/image/image_info.h"

namespace kiru {

shell::ImageDecoder image_file_decoder() {
  return [](std::span<const std::uint8_t> bytes) -> Result<shell::Picture> {
    auto format = image::sniff_format(bytes);
    // Starts as the error, so bytes matching neither format keep it, while a decoder's own failure
    // replaces it.
    Result<image::RgbaImage> decoded = error(std::string(kNotAnImageFile));
    if (format == image::ImageFormat::Png) decoded = image::decode_png_rgba(bytes);
    else if (format == image::ImageFormat::Jpeg) decoded = image::decode_jpeg_rgba(bytes);
    if (!decoded) return error(decoded.error());
    return shell::Picture{decoded->width, decoded->height, std::move(decoded->pixels)};
  };
}

}  // namespace kiru
