#pragma once
// Opening one database file of the data folder the way every store does:
// folder, connection, PRAGMAs, schema and migrations, behind its own lock.
// Each subsystem owns its file's schema; the start-up order lives in app/.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/db/sqlite.h"
#include "core/result.h"
#include "core/state/guarded.h"

namespace kiru::db {

// PRAGMAs run as name='value' right after opening.
inline constexpr std::string_view kJournalModePragma = "journal_mode";
inline constexpr std::string_view kJournalModeWal = "WAL";
inline constexpr std::string_view kForeignKeysPragma = "foreign_keys";
inline constexpr std::string_view kForeignKeysOn = "ON";

// A column a later version added, added only when missing.
struct ColumnMigration {
  std::string_view column;
  std::string_view statement;
};

// Adds each migration's column that `table_info` (a "PRAGMA table_info(...)"
// statement) does not list, in order.
Result<void> add_missing_columns(sqlite::Connection& db, std::string_view table_info,
                                 const ColumnMigration* first, const ColumnMigration* last);

using PrepareSteps = std::function<Result<void>(sqlite::Connection&)>;

// A file's schema as SQLite's "user_version" header field says it: the
// newest this build can read and migrate. The files written so far carry 0;
// a build whose schema older builds could not use raises its store's number.
using SchemaVersion = std::int64_t;

// A file whose schema is newer than this build knows; the file's path, its
// version, the version this build knows.
inline constexpr std::string_view kNewerSchema =
    "{} was written by a newer version of the app (schema version {}; this version knows up to {}) and was left "
    "unchanged";

// Creates `data_dir` with its parents, opens `file_name` in it, reads its
// schema version and runs the steps. A file newer than `known` is refused
// with kNewerSchema before anything writes to it. The error text of the
// first failing step: the system's text for the folder, SQLite's text
// otherwise, followed by ": " and the file's path (so a damaged file is
// named). On failure the connection is closed.
Result<sqlite::Connection> open_database_file(const std::filesystem::path& data_dir, std::string_view file_name,
                                              SchemaVersion known, const PrepareSteps& steps);

// The same, as a shared handle of type Handle (a Guarded<sqlite::Connection>).
template <class Handle>
Result<std::shared_ptr<Handle>> open_database_handle(const std::filesystem::path& data_dir,
                                                     std::string_view file_name, SchemaVersion known,
                                                     const PrepareSteps& steps) {
  auto db = open_database_file(data_dir, file_name, known, steps);
  if (!db) return Error{db.error()};
  return std::make_shared<Handle>(std::move(*db));
}

}  // namespace kiru::db
