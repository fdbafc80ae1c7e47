/*
 * Opens a store's SQLite file and hands it over once its schema is ready. open_database_file works
 * in a fixed order: make the folder, connect, read user_version, turn away a newer file, then let
 * the caller's steps run on the connection. add_missing_columns compares a table's present columns
 * with a list of migrations and runs the statements that are needed. The first failure returns at
 * once, and the local connection's destructor then closes the file.
 */
#include "core/db/database_file.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace kiru::db {
namespace {

// The column names of a table, in table order.
Result<std::vector<std::string>> column_names(sqlite::Connection& db, std::string_view table_info) {
  auto statement = db.prepare(table_info);
  if (!statement) return Error{statement.error()};
  std::vector<std::string> names;
  for (;;) {
    auto row = statement->step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    // In a table_info row, column 0 is the position and column 1 the name.
    auto name = statement->get_text(1);
    if (!name) return Error{name.error()};
    names.push_back(std::move(*name));
  }
  return names;
}

Result<SchemaVersion> schema_version(sqlite::Connection& db) {
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return Error{statement.error()};
  auto row = statement->step();
  if (!row) return Error{row.error()};
  if (!*row) return SchemaVersion{0};
  return statement->get_int64(0);
}

}  // namespace

Result<void> add_missing_columns(sqlite::Connection& db, std::string_view table_info,
                                 const ColumnMigration* first, const ColumnMigration* last) {
  auto names = column_names(db, table_info);
  if (!names) return Error{names.error()};
  // The names are read once, before the loop, and compared exactly, case included: a migration
  // must spell its column as the table does.
  for (const auto* migration = first; migration != last; ++migration) {
    if (std::find(names->begin(), names->end(), migration->column) != names->end()) continue;
    if (auto added = db.exec(migration->statement); !added) return added;
  }
  return {};
}

Result<sqlite::Connection> open_database_file(const std::filesystem::path& data_dir, std::string_view file_name,
                                              SchemaVersion known, const PrepareSteps& steps) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return error(ec.message());
  const std::filesystem::path path = data_dir / file_name;
  auto db = sqlite::Connection::open(path);
  if (!db) return Error{db.error()};
  const auto naming_the_file = [&path](const std::string& text) { return error(fmt::format("{}: {}", text, path.string())); };
  // Read before any PRAGMA or statement writes: a newer file stays as it is.
  auto version = schema_version(*db);
  if (!version) return naming_the_file(version.error());
  // An equal version passes: with known 0, a file at 0 goes on and one at 1 is refused. The text
  // already holds the path, so naming_the_file is not used.
  if (*version > known) return error(fmt::format(fmt::runtime(kNewerSchema), path.string(), *version, known));
  if (auto prepared = steps(*db); !prepared) return naming_the_file(prepared.error());
  return std::move(*db);
}

}  // namespace kiru::db
