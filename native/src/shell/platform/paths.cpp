#include "shell/platform/paths.h"

#include <cstdlib>

namespace kiru::platform {
namespace {

std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::filesystem::path(h) : std::filesystem::temp_directory_path();
}

// An XDG base folder: the variable when it holds an absolute path, else the default under HOME.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) return value;
  return home() / fallback;
}

}  // namespace

std::filesystem::path app_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / identifier;
}

std::filesystem::path app_log_dir(std::string_view identifier) {
  return xdg_dir("XDG_STATE_HOME", ".local/state") / identifier / "logs";
}

}  // namespace kiru::platform
