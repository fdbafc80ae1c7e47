#include "shell/platform/paths.h"

#include <cstdlib>
#include <string>

namespace kiru::platform {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// default under HOME.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return error(std::string(kNoHomeFolder));
  return std::filesystem::path(home) / fallback;
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return Error{base.error()};
  return *base / identifier;
}

Result<std::filesystem::path> app_log_dir(std::string_view identifier) {
  auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return Error{base.error()};
  return *base / identifier / "logs";
}

}  // namespace kiru::platform
