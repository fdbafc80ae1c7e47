/*
 * Sets variables in this process for its web processes while remembering what the user had, so
 * that the user's own environment can be rebuilt later. The first set of a name records its old
 * value in g_overrides; user_environment then drops those names from environ and adds the recorded
 * values back. g_mutex guards the record.
 */
#include "shell/platform/child_environment.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace kiru::platform {
namespace {

std::mutex g_mutex;
// In the order first set; the value the user had, recorded at the first set.
std::vector<std::pair<std::string, std::optional<std::string>>> g_overrides;

}  // namespace

void set_for_web_processes(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_mutex);
  bool known = false;
  for (const auto& [set, _] : g_overrides) known = known || set == name;
  // Only the first set is recorded: with FOO=a, setting b and then c keeps a, not our own b.
  if (!known) {
    const char* had = std::getenv(name.c_str());
    g_overrides.emplace_back(name, had ? std::optional<std::string>(had) : std::nullopt);
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::pair<std::string, std::optional<std::string>>> user_environment_overrides() {
  std::lock_guard lock(g_mutex);
  return g_overrides;
}

std::vector<std::string> user_environment() {
  const auto overrides = user_environment_overrides();
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto& [set, _] : overrides) overridden = overridden || set == name;
    if (!overridden) entries.emplace_back(text);
  }
  // A variable the user did not have is left out altogether, not given back empty.
  for (const auto& [name, had] : overrides)
    if (had) entries.push_back(name + "=" + *had);
  return entries;
}

}  // namespace kiru::platform
