#include "shell/platform/paths.h"

#include <cstdlib>
#include <string>
#include <string_view>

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

std::string home_relative(const std::filesystem::path& path) {
  const std::string text = path.string();
  const char* home = std::getenv("HOME");
  if (!home || !*home) return text;
  std::string_view folder(home);
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  if (folder == "/") return text;
  if (text == folder) return "~";
  if (text.size() > folder.size() && text.starts_with(folder) && text[folder.size()] == '/')
    return "~" + text.substr(folder.size());
  return text;
}

}  // namespace kiru::platform
