#pragma once
// Per-user folders of the application, named by its identifier: data
// (databases, stores, web data) under $XDG_DATA_HOME, logs under $XDG_STATE_HOME.

#include <filesystem>
#include <string_view>

namespace kiru::platform {

std::filesystem::path app_data_dir(std::string_view identifier);
std::filesystem::path app_log_dir(std::string_view identifier);

}  // namespace kiru::platform
