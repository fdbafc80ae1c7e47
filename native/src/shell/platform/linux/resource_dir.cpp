/*
 * Finds the "resources" folder beside the running binary through the /proc/self/exe link, so the
 * working directory and the way the program was started play no part.
 */
#include "shell/platform/resource_dir.h"

#include <system_error>

namespace kiru::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> resource_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path() / "resources";
}

}  // namespace kiru::platform
