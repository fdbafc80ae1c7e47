#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "shell/shell.h"

namespace kiru::shell {

void fatal(std::string_view message) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace kiru::shell
