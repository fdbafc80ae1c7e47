#pragma once
// How the shell's image area decodes the files pages hand it: PNG and JPEG
// by their signature, within the decoders' side and memory limits.

#include "shell/image_resources.h"

namespace kiru {

inline constexpr std::string_view kNotAnImageFile = "the bytes are not a PNG or JPEG image";

shell::ImageDecoder image_file_decoder();

}  // namespace kiru
