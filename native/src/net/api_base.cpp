/*
 * Builds backend addresses and identification strings by plain concatenation; the origin comes
 * from the environment, else from the build settings.
 */
#include "net/api_base.h"

#include <cstdlib>

#include "net/backend_build_config.h"
#include "core/encoding/utf8.h"
#include "core/config/app_configuration.h"

namespace kiru::backend {

std::string_view production_origin() { return build::kProductionOrigin; }

std::string api_base_url() {
  const std::string name(kApiUrlVariable);
  if (const char* value = std::getenv(name.c_str())) {
    std::string_view text(value);
    // An empty value passes too, so api_url("/x") then gives just "/x"; invalid UTF-8 falls
    // through to the built-in origin.
    if (encoding::utf8_valid(text)) return std::string(text);
  }
  return std::string(production_origin());
}

std::string api_url(std::string_view path) { return api_base_url() + std::string(path); }

std::string client_identification() {
  return std::string(kClientProduct) + "/" + std::string(config::kVersion) + " " + std::string(kShellName);
}

std::string bearer_value(std::string_view token) { return "Bearer " + std::string(token); }

}  // namespace kiru::backend
