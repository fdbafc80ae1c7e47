#pragma once
// Decoding a JPEG file back to RGB pixels with libjpeg, for tests that check
// what an encoded picture shows. Tests that include it link libjpeg.

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace kiru::testing {

struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // empty when libjpeg refused the file
  // The pixel at (x, y) as {R, G, B}.
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline DecodedJpeg decode_jpeg(const std::vector<std::uint8_t>& file) {
  struct Jump {
    jpeg_error_mgr manager;
    std::jmp_buf back;
  };
  jpeg_decompress_struct info{};
  Jump err{};
  info.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<Jump*>(i->err)->back, 1); };
  DecodedJpeg out;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

}  // namespace kiru::testing
