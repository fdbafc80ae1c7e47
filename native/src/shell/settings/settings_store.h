#pragma once
// The settings record in its store: key "settings" of "kiru-settings.json" in
// the application data folder. The same file holds the Dock preference under
// its own key; members of other names survive every save because the store
// writes back the whole object it loaded.

#include <memory>
#include <string_view>

#include "core/result.h"
#include "shell/settings/app_settings.h"
#include "shell/kv_store.h"

namespace kiru::shell {
class App;
}

namespace kiru::settings {

inline constexpr std::string_view kLogTarget = "app_lib::settings";
inline constexpr std::string_view kSettingsStoreFile = "kiru-settings.json";
inline constexpr std::string_view kSettingsKey = "settings";
inline constexpr std::string_view kNoStorePlugin = "store plugin not registered";

// ---- Over a store (what the commands do, testable on any KvStore) ----------

// The stored record; the defaults when the key is absent or does not read
// (one bad field discards the whole record). Never writes.
AppSettings load_app_settings(const shell::KvStore& store);

// Replaces the key whole (fields the record lacked are its defaults now, not
// their former values) and writes the file at once. On a failed write
// nothing changes: the store still answers the record the file holds.
Result<void> store_app_settings(shell::KvStore& store, const AppSettings& settings);

// ---- Over the application ---------------------------------------------------

// The process's one in-memory store of the settings file; the first call
// loads the file, later calls (from any module) answer the same store.
Result<std::shared_ptr<shell::KvStore>> open_settings_store(shell::App& app);

// The current record, or the store-open error; never fails on bad data.
// The setup hook reads the accelerators through this (see shortcut_bindings).
Result<AppSettings> deserialize_app_settings(shell::App& app);

// Command `get_settings`: the record (answer it with to_json, field order kept).
Result<AppSettings> get_settings(shell::App& app);

// Command `save_settings`: the argument, already read by read_app_settings,
// replaces the stored record and the file is written. Answers null.
Result<void> save_settings(shell::App& app, const AppSettings& settings);

}  // namespace kiru::settings
