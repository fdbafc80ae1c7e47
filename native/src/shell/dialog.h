#pragma once
// Native file dialogs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace kiru::shell {

class App;

struct DialogFilter {
  std::string name = "Files";
  std::vector<std::string> extensions;
};

struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
};

// Reads the options of `command` (all optional, each type-checked): title,
// defaultPath, directory, multiple, filters [{name, extensions}]; they may be
// wrapped as {"options": {...}}. An error is the text the page receives.
Result<DialogOptions> read_dialog_options(std::string_view command, const Json& args);

// Shows the native open dialog on the main thread. `done` receives the
// chosen path, a list of paths when `multiple`, or null.
void open_file_dialog(App& app, DialogOptions options, std::function<void(nlohmann::json)> done);

}  // namespace kiru::shell
