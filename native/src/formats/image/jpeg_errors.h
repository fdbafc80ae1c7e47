#pragma once
// libjpeg ends the process on an error unless error_exit leaves the call:
// it jumps back to the coder that set the jump, which answers the message.
// Warnings are not printed.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kiru::image::detail {

struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jump_back(j_common_ptr info) {
  auto* jump = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, jump->message);
  std::longjmp(jump->back, 1);
}

inline void stay_silent(j_common_ptr, int) {}

}  // namespace kiru::image::detail
