#include "shell/settings/settings_store.h"

#include "core/logging/log.h"
#include "shell/plugins.h"
#include "shell/shell.h"

namespace kiru::settings {

AppSettings load_app_settings(const shell::KvStore& store) {
  auto stored = store.get(std::string(kSettingsKey));
  if (!stored) return default_app_settings();
  auto read = read_app_settings(*stored);
  if (!read) {
    // The stored value stays in the file until the next save replaces it.
    log::target(kLogTarget)->warn("stored settings do not read ({}); using the defaults", read.error());
    return default_app_settings();
  }
  return std::move(*read);
}

Result<void> store_app_settings(shell::KvStore& store, const AppSettings& settings) {
  // Kept sorted in the store: members inside a stored value are written in
  // ascending key order.
  // The record in memory changes only once the file holds it: a refused
  // save (a full disk) must not show as saved until the next start.
  return store.set_and_save(std::string(kSettingsKey), nlohmann::json(settings));
}

Result<std::shared_ptr<shell::KvStore>> open_settings_store(shell::App& app) {
  auto* stores = app.plugin<shell::StorePlugin>();
  if (!stores) return error(std::string(kNoStorePlugin));
  return stores->open(std::string(kSettingsStoreFile));
}

Result<AppSettings> deserialize_app_settings(shell::App& app) {
  auto store = open_settings_store(app);
  if (!store) return error(store.error());
  return load_app_settings(**store);
}

Result<AppSettings> get_settings(shell::App& app) { return deserialize_app_settings(app); }

Result<void> save_settings(shell::App& app, const AppSettings& settings) {
  auto store = open_settings_store(app);
  if (!store) return error(store.error());
  return store_app_settings(**store, settings);
}

}  // namespace kiru::settings
