/*
 * Turns PNG or JPEG bytes in memory into tightly packed RGBA pixels, four bytes each, rows from
 * the top. Both decoders read the header, pass its dimensions to check_size(), and only then
 * allocate and decode. Failures come back as error results prefixed with the codec's name; libpng
 * reports them by return value, libjpeg through a jump back into the decoder.
 */
#include "formats/image/decode.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include "formats/image/jpeg_errors.h"

namespace kiru::image {
namespace {

// The size is checked from the header before the pixel buffer is made.
Result<void> check_size(std::string_view codec, std::uint32_t width, std::uint32_t height, const DecodeLimits& limits) {
  if (width == 0 || height == 0) return error(fmt::format("{} decoding failed: empty image", codec));
  if (width > limits.max_side || height > limits.max_side)
    return error(fmt::format("{} decoding failed: {}x{} is larger than {} pixels per side", codec, width, height,
                             limits.max_side));
  // Widened before multiplying, since 65536x65536 would wrap to 0 in 32 bits. At four bytes a
  // pixel, 4000x3000 counts as 48,000,000 bytes.
  if (static_cast<std::uint64_t>(width) * height * 4 > limits.max_memory)
    return error(fmt::format("{} decoding failed: {}x{} needs more than {} bytes", codec, width, height, limits.max_memory));
  return {};
}

using detail::ErrorJump;
using detail::jump_back;
using detail::stay_silent;

}  // namespace

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size()))
    return error(std::string("PNG decoding failed: ") + png.message);
  if (auto ok = check_size("PNG", png.width, png.height, limits); !ok) {
    png_image_free(&png);
    return error(ok.error());
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which derives the buffer size from it: 3x2 gives 24 bytes.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage out{png.width, png.height, {}};
  out.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return error("PNG decoding failed: " + message);
  }
  // No png_image_free() here: a finished read has already released libpng's state.
  return out;
}

Result<RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
  // Held on the heap so that a jump back leaves nothing half-changed on the stack.
  auto out = std::make_unique<RgbaImage>();
  auto info = std::make_unique<jpeg_decompress_struct>();
  auto jump = std::make_unique<ErrorJump>();
  // The error manager goes in before jpeg_create_decompress(), because that call can already
  // report an error.
  info->err = jpeg_std_error(&jump->manager);
  jump->manager.error_exit = jump_back;
  jump->manager.emit_message = stay_silent;
  // Zero on the first pass; a jump from a later libjpeg call lands here with a non-zero value.
  // make_unique zeroed `info`, so destroying it works even when creation itself failed.
  if (setjmp(jump->back)) {
    jpeg_destroy_decompress(info.get());
    return error(std::string("JPEG decoding failed: ") + jump->message);
  }
  jpeg_create_decompress(info.get());
  info->mem->max_memory_to_use = static_cast<long>(limits.max_memory);
  jpeg_mem_src(info.get(), file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(info.get(), TRUE);
  if (auto ok = check_size("JPEG", info->image_width, info->image_height, limits); !ok) {
    jpeg_destroy_decompress(info.get());
    return error(ok.error());
  }
  // Goes between reading the header, which resets this to a default, and starting decompression,
  // which fixes the output layout.
  info->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(info.get());
  out->width = info->output_width;
  out->height = info->output_height;
  const std::size_t stride = static_cast<std::size_t>(out->width) * 4;
  out->pixels.resize(stride * out->height);
  while (info->output_scanline < info->output_height) {
    // output_scanline advances with each row read, so it also gives the row's offset: at width
    // 100, row 2 starts at byte 800.
    JSAMPROW row = out->pixels.data() + static_cast<std::size_t>(info->output_scanline) * stride;
    jpeg_read_scanlines(info.get(), &row, 1);
  }
  jpeg_finish_decompress(info.get());
  jpeg_destroy_decompress(info.get());
  return std::move(*out);
}

}  // namespace kiru::image
