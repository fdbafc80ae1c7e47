/*
 * Compresses packed four-byte pixels into a JPEG held in memory. The size and the input length are
 * checked before libjpeg is touched; then the rows are fed in one at a time, and the finished
 * bytes are copied from libjpeg's buffer into a vector. A libjpeg error does not return normally:
 * jump_back stores the message and jumps to the setjmp branch, which turns it into an error
 * result.
 */
#include "formats/image/jpeg_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

#include "formats/image/jpeg_errors.h"

namespace kiru::image {

using detail::ErrorJump;
using detail::jump_back;
using detail::stay_silent;

Result<std::vector<std::uint8_t>> encode_jpeg_bgrx(std::span<const std::uint8_t> bgrx, std::uint32_t width,
                                                   std::uint32_t height, int quality) {
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return error("JPEG encoding failed: unsupported size " + std::to_string(width) + "x" + std::to_string(height));
  // Widening before multiplying keeps the product from wrapping at 32 bits.
  if (bgrx.size() < static_cast<std::size_t>(width) * height * 4)
    return error("JPEG encoding failed: fewer pixel bytes than the size needs");

  // Nothing with a destructor lives between setjmp and a jump back.
  jpeg_compress_struct info{};
  ErrorJump jump{};
  // The library sees only the manager; as it is the first member, jump_back can cast its address
  // back to the whole ErrorJump. The handlers are set before jpeg_create_compress, which can
  // itself fail.
  info.err = jpeg_std_error(&jump.manager);
  jump.manager.error_exit = jump_back;
  jump.manager.emit_message = stay_silent;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(jump.back)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return error(std::string("JPEG encoding failed: ") + jump.message);
  }

  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);  // YCbCr, the standard tables, a JFIF header of unit 0 and density 1 x 1
  jpeg_set_quality(&info, quality, TRUE);
  // This must follow jpeg_set_defaults, which would otherwise leave chroma at half resolution.
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  info.optimize_coding = FALSE;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  while (info.next_scanline < info.image_height) {
    // The library advances next_scanline itself. At width 100, row 2 starts at byte 800.
    JSAMPROW row = const_cast<JSAMPROW>(bgrx.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);

  std::vector<std::uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

}  // namespace kiru::image
