#include "core/db/database_file.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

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
    auto name = statement->get_text(1);
    if (!name) return Error{name.error()};
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

Result<void> add_missing_columns(sqlite::Connection& db, std::string_view table_info,
                                 const ColumnMigration* first, const ColumnMigration* last) {
  auto names = column_names(db, table_info);
  if (!names) return Error{names.error()};
  for (const auto* migration = first; migration != last; ++migration) {
    if (std::find(names->begin(), names->end(), migration->column) != names->end()) continue;
    if (auto added = db.exec(migration->statement); !added) return added;
  }
  return {};
}

Result<sqlite::Connection> open_database_file(const std::filesystem::path& data_dir, std::string_view file_name,
                                              const PrepareSteps& steps) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return error(ec.message());
  auto db = sqlite::Connection::open(data_dir / file_name);
  if (!db) return Error{db.error()};
  if (auto prepared = steps(*db); !prepared) return Error{prepared.error()};
  return std::move(*db);
}

}  // namespace kiru::db
