#pragma once
// Variables this process sets for the web processes it starts (they inherit
// its environment), kept from the programs it starts for the user: a browser
// opened on a link, the sound settings. Those get the environment as the user
// had it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiru::platform {

// Sets `name` for this process and the web processes it starts. Call before
// any thread starts: the environment is not safe to change later.
void set_for_web_processes(const std::string& name, const std::string& value);

// Each variable set above with the value the user had, none if unset.
std::vector<std::pair<std::string, std::optional<std::string>>> user_environment_overrides();

// This process's environment ("NAME=value" entries) with those variables as
// the user had them: what a program started for the user is given.
std::vector<std::string> user_environment();

}  // namespace kiru::platform
