#pragma once
// The folder of the files shipped with the program (the PDF engine among
// them). On Linux: "<folder of the executable>/resources".

#include <filesystem>
#include <optional>

namespace kiru::platform {

// The running executable's own path; nullopt when the system will not say.
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> resource_dir();

}  // namespace kiru::platform
