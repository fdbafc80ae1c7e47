/*
 * Writes RGBA pixels as a PNG into a growing byte vector. libpng calls back into this code:
 * on_write appends each piece of output to the Writer, and on_error saves the message there and
 * jumps to the setjmp branch, which destroys the libpng structures and returns the message as an
 * error.
 */
#include "formats/image/png_encode.h"

#include <png.h>

#include <csetjmp>
#include <string>

namespace kiru::image {
namespace {

// Shared by the callbacks and the encoder. It is created before the setjmp, so it is still alive
// when the jump lands.
struct Writer {
  std::vector<std::uint8_t> out;
  std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
  writer->out.insert(writer->out.end(), data, data + length);
}

void on_flush(png_structp) {}

// libpng does not allow an error handler to return, so this one leaves by jumping. The message is
// copied first.
void on_error(png_structp png, png_const_charp message) {
  auto* writer = static_cast<Writer*>(png_get_error_ptr(png));
  writer->error = message ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                  std::uint32_t height) {
  if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX)
    return error("PNG encoding failed: bad image size");
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // Dividing instead of multiplying by height cannot overflow; row_bytes is nonzero because width
  // was checked above. With width 10, 399 bytes hold 9 whole rows, too few for height 10.
  if (rgba.size() / row_bytes < height) return error("PNG encoding failed: too few pixels");

  Writer writer;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_error, on_warning);
  if (!png) return error("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return error("PNG encoding failed: out of memory");
  }
  // Nothing with a destructor may be created between here and the end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return error("PNG encoding failed: " + writer.error);
  }
  png_set_write_fn(png, &writer, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba.data() + y * row_bytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(writer.out);
}

}  // namespace kiru::image
