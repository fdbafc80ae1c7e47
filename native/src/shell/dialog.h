#pragma once
// Native file dialogs.

#include <functional>

#include <nlohmann/json.hpp>

namespace kiru::shell {

class App;

// Shows the native open dialog on the main thread. Options (all optional):
// title, defaultPath, directory, multiple, filters [{name, extensions}].
// `done` receives the chosen path, a list of paths when `multiple`, or null.
void open_file_dialog(App& app, const nlohmann::json& options, std::function<void(nlohmann::json)> done);

}  // namespace kiru::shell
