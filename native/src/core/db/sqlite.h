#pragma once
// A thin RAII layer over the SQLite 3 C API. Every failure is an error value
// carrying SQLite's own message unchanged: the UI shows the database's text.
// Nothing here throws (apart from running out of memory), so a connection
// held under a kiru::Guarded lock is only poisoned by its caller's failures.

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kiru::db::sqlite {

// Read-write, created when missing, URI file names accepted, no per-connection
// mutex (each connection is serialised by the lock that holds it).
inline constexpr int kDefaultOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A statement that meets another connection's lock retries this long before
// failing with "database is locked".
inline constexpr std::chrono::milliseconds kBusyTimeout{5'000};

// Checked column reads fail with this text, as "Invalid column type Null at
// index: 1, name: name"; the type is one of Null, Integer, Real, Text, Blob.
inline constexpr std::string_view kInvalidColumnType = "Invalid column type {} at index: {}, name: {}";
// A named parameter the statement does not have.
inline constexpr std::string_view kInvalidParameterName = "Invalid parameter name: {}";
// A read that needed a row and found none (a read-back of a row that does
// not exist).
inline constexpr std::string_view kNoRows = "Query returned no rows";

class Connection;

// One prepared statement. Parameters are 1-based (as in "?1"), columns 0-based.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind_blob(int index, const void* data, std::size_t size);
  Result<void> bind_blob(int index, const std::vector<std::uint8_t>& bytes) {
    return bind_blob(index, bytes.data(), bytes.size());
  }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // By name, including its prefix (":cutoff", "?1", "@id", "$x").
  template <class T>
  Result<void> bind(std::string_view name, const T& value) {
    auto index = parameter_index(name);
    if (!index) return Error{index.error()};
    return bind(*index, value);
  }
  Result<int> parameter_index(std::string_view name) const;

  // Binds the values to ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> out;
    ((out = out ? bind(++index, args) : std::move(out)), ...);
    return out;
  }

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Result<void> run();
  // Back to the start for another run; the bindings stay.
  void reset();
  void clear_bindings();

  int column_count() const;
  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  std::string column_name(int column) const;
  bool is_null(int column) const { return column_type(column) == SQLITE_NULL; }

  // Unchecked reads, with SQLite's own conversions.
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;

  // Checked reads: the stored value must have the asked type (NULL allowed
  // only for the optional forms); otherwise kInvalidColumnType.
  Result<std::string> get_text(int column) const;
  Result<std::optional<std::string>> get_optional_text(int column) const;
  Result<std::int64_t> get_int64(int column) const;
  Result<std::optional<std::int64_t>> get_optional_int64(int column) const;
  // An integer read as a boolean: non-zero is true.
  Result<bool> get_bool(int column) const;
  Result<std::optional<std::vector<std::uint8_t>>> get_optional_blob(int column) const;
  // The same checks, the text read in place: valid until the next step,
  // reset or a read of the column as another type.
  Result<std::string_view> get_text_view(int column) const;
  Result<std::optional<std::string_view>> get_optional_text_view(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int rc);
  Error type_error(int column) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One open database connection; closed when destroyed.
class Connection {
 public:
  // Opens (creating when the flags say so) with extended result codes on and
  // the busy time-out set. A file that cannot be opened fails with SQLite's
  // message, ": " and the path.
  static Result<Connection> open(const std::filesystem::path& path, int flags = kDefaultOpenFlags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch: the statements of `sql`, separated by semicolons, one
  // after the other; rows are ignored; the first failure ends the batch.
  Result<void> exec(std::string_view sql);
  // "PRAGMA name='value'" (the value as a quoted SQL literal); the answered
  // row is ignored. `name` must be a fixed pragma name of ours.
  Result<void> pragma_update(std::string_view name, std::string_view value);

  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds the values to ?1, ?2, ..., runs to the end and answers
  // the number of rows changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return Error{statement.error()};
    if (auto bound = statement->bind_all(args...); !bound) return Error{bound.error()};
    if (auto done = statement->run(); !done) return Error{done.error()};
    return changes();
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  std::string error_message() const;
  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() const { return db_; }

 private:
  Connection(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  Error last_error() const;

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
};

// A transaction that rolls back when it ends without commit().
class Transaction {
 public:
  enum class Kind { Deferred, Immediate, Exclusive };

  // Runs "BEGIN DEFERRED" (or IMMEDIATE / EXCLUSIVE).
  static Result<Transaction> begin(Connection& connection, Kind kind = Kind::Deferred);

  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // "ROLLBACK", when the transaction is still open (a failed statement may
  // already have ended it).
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();
  Connection& connection() const { return *connection_; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// How many rows `select_sql` answers with ?1 bound to `value` (the rows are read, not kept).
Result<std::int64_t> count_rows(Connection& db, std::string_view select_sql, std::int64_t value);

}  // namespace kiru::db::sqlite
