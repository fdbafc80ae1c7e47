/*
 * Ends the process with status 101 after flushing the log and printing the message to stderr; exit
 * hooks are not run.
 */
#include <cstdio>
#include <cstdlib>

#include "core/logging/log.h"
#include "shell/shell.h"

namespace kiru::shell {

void fatal(std::string_view message) {
  kiru::log::flush();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace kiru::shell
