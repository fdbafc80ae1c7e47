/*
 * Looks for a GPU by file name alone: a render node in the dri folder under the given dev path, or
 * else a numbered nvidia node directly in that path.
 */
#include "shell/platform/graphics.h"

#include <string_view>
#include <system_error>

namespace kiru::platform {
namespace {

bool has_entry(const std::filesystem::path& folder, bool (*matches)(std::string_view)) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, ends the loop and counts as no match.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (matches(it->path().filename().native())) return true;
  return false;
}

bool is_render_node(std::string_view name) { return name.starts_with("renderD"); }

bool is_nvidia_device(std::string_view name) {
  constexpr std::string_view prefix = "nvidia";
  // "nvidia0" matches; "nvidiactl" and a bare "nvidia" do not.
  return name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] >= '0' && name[prefix.size()] <= '9';
}

}  // namespace

bool has_graphics_device(const std::filesystem::path& dev) {
  return has_entry(dev / "dri", is_render_node) || has_entry(dev, is_nvidia_device);
}

}  // namespace kiru::platform
