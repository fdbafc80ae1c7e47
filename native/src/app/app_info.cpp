/*
 * Copies the build's constant version, platform and architecture into owned values for the three
 * information commands.
 */
#include "app/app_info.h"

namespace kiru::app_info {

std::string get_version() { return std::string(kVersion); }
std::string get_platform() { return std::string(kPlatform); }

nlohmann::json get_app_info() {
  return nlohmann::json{{"version", kVersion}, {"platform", kPlatform}, {"arch", kArch}};
}

}  // namespace kiru::app_info
