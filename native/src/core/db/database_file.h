#pragma once
// Opening one database file of the data folder the way every store does:
// folder, connection, PRAGMAs, schema and migrations, behind its own lock.
// Each subsystem owns its file's schema; the start-up order lives in app/.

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

// Creates `data_dir` with its parents, opens `file_name` in it and runs the
// steps; the error text of the first failing step: the system's text for the
// folder, SQLite's text otherwise (for an open failure followed by ": " and
// the file's path). On failure the connection is closed.
Result<sqlite::Connection> open_database_file(const std::filesystem::path& data_dir, std::string_view file_name,
                                              const PrepareSteps& steps);

// The same, as a shared handle of type Handle (a Guarded<sqlite::Connection>).
template <class Handle>
Result<std::shared_ptr<Handle>> open_database_handle(const std::filesystem::path& data_dir,
                                                     std::string_view file_name, const PrepareSteps& steps) {
  auto db = open_database_file(data_dir, file_name, steps);
  if (!db) return Error{db.error()};
  return std::make_shared<Handle>(std::move(*db));
}

}  // namespace kiru::db
