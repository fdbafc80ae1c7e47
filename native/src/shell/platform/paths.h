#pragma once
// Per-user folders of the application, named by its identifier: data
// (databases, stores, web data) under $XDG_DATA_HOME, logs under $XDG_STATE_HOME.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiru::platform {

// When the XDG variable holds no absolute path and HOME is unset or empty.
inline constexpr std::string_view kNoHomeFolder = "No home directory was found (HOME is not set)";

Result<std::filesystem::path> app_data_dir(std::string_view identifier);
Result<std::filesystem::path> app_log_dir(std::string_view identifier);

// The user's home folder ($HOME), or kNoHomeFolder.
Result<std::filesystem::path> home_dir();
// An XDG base folder: `variable` ("XDG_CONFIG_HOME"...) when it holds an
// absolute path, else `fallback` under HOME (".config"...).
Result<std::filesystem::path> xdg_base_dir(const char* variable, const char* fallback);
// A folder of $XDG_CONFIG_HOME/user-dirs.dirs ("DESKTOP", "MUSIC",
// "DOCUMENTS"...: the XDG_<name>_DIR line), read anew on each call; none
// when the file or the line is missing or holds no absolute folder.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view name);

// The path as a text to show: under HOME it starts with "~" in place of the
// home folder (which names the user), anywhere else it is unchanged.
std::string home_relative(const std::filesystem::path& path);

}  // namespace kiru::platform
