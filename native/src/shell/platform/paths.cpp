#include "shell/platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kiru::platform {
namespace {

// The file is a few lines; anything longer is not one xdg-user-dirs wrote.
constexpr std::size_t kUserDirsFileLimit = 64 * 1024;

// The quoted value of one line: "$HOME/Music" or "/srv/music", with the
// shell escapes \", \\ and \$ that xdg-user-dirs writes.
std::optional<std::string> quoted_value(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    out += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return error(std::string(kNoHomeFolder));
  return std::filesystem::path(home);
}

Result<std::filesystem::path> xdg_base_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) return std::filesystem::path(value);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

std::optional<std::filesystem::path> xdg_user_dir(std::string_view name) {
  auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(kUserDirsFileLimit, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::optional<std::filesystem::path> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    auto value = quoted_value(line.substr(key.size()));
    if (!value) continue;
    std::filesystem::path folder;
    if (value->starts_with("$HOME")) {
      const std::string_view rest = std::string_view(*value).substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      auto home = home_dir();
      if (!home) continue;
      folder = *home / std::filesystem::path(rest).relative_path();
    } else if (value->starts_with('/')) {
      folder = *value;
    } else {
      continue;
    }
    found = folder.lexically_normal();  // the last line of a name holds, as a shell would read it
  }
  if (found && found->has_relative_path() && found->filename().empty()) found = found->parent_path();
  return found;
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto base = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return Error{base.error()};
  return *base / identifier;
}

Result<std::filesystem::path> app_log_dir(std::string_view identifier) {
  auto base = xdg_base_dir("XDG_STATE_HOME", ".local/state");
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
