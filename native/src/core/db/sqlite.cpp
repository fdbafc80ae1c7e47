/*
 * Wraps SQLite's C handles so that each has a single owner and failures come back as values. A
 * Connection prepares Statements; a Statement is bound, stepped row by row, read by column and
 * finalized when destroyed. A Transaction borrows its Connection by pointer and sends BEGIN,
 * COMMIT and ROLLBACK through exec, so the Connection must outlive it and must not be moved
 * meanwhile. Error text is taken from the connection right after the failing call, because a later
 * call may replace it.
 */
#include "core/db/sqlite.h"

#include <fmt/format.h>

namespace kiru::db::sqlite {
namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held so far is finalized before the new one is taken over; the self-check keeps an
// object assigned to itself from finalizing the handle it should keep. The source is left with
// null, which sqlite3_finalize ignores.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  return error(sqlite3_errmsg(db_));
}

Result<void> Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
  // before step(). The explicit length means the view needs no terminating zero.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, const void* data, std::size_t size) {
  // A zero-length blob is still a blob, not NULL.
  static const char kEmpty = 0;
  // SQLite binds NULL when the data pointer is null, and an empty vector's data() may be null; the
  // address of kEmpty avoids that, and with size 0 its byte is not read.
  return check_bind(sqlite3_bind_blob64(stmt_, index, size ? data : &kEmpty, size, SQLITE_TRANSIENT));
}

Result<int> Statement::parameter_index(std::string_view name) const {
  // The C call needs a zero-terminated name, which a view does not promise.
  const std::string owned(name);
  const int index = sqlite3_bind_parameter_index(stmt_, owned.c_str());
  // Real parameter indexes start at 1, so 0 can only mean that the name was not found.
  if (index == 0) return error(fmt::format(fmt::runtime(kInvalidParameterName), name));
  return index;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error(sqlite3_errmsg(db_));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return Error{row.error()};
    if (!*row) return {};
  }
}

// The result is dropped because sqlite3_reset only repeats the error of the last step, which
// step() has already returned.
void Statement::reset() { sqlite3_reset(stmt_); }

// Sets the parameters back to NULL, which reset() alone does not do.
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The size is asked after the text: the text call may convert the value to UTF-8, and the byte
  // count must describe the converted form. Using the count also keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both end as an
  // empty vector here; get_optional_blob tells them apart by type.
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

Error Statement::type_error(int column) const {
  return error(fmt::format(fmt::runtime(kInvalidColumnType), type_name(column_type(column)), column, column_name(column)));
}

Result<std::string> Statement::get_text(int column) const {
  // The type is checked before the value is read, since a converting read can change what
  // sqlite3_column_type reports afterwards.
  if (column_type(column) != SQLITE_TEXT) return type_error(column);
  return column_text(column);
}

Result<std::optional<std::string>> Statement::get_optional_text(int column) const {
  const int type = column_type(column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return type_error(column);
  return std::optional<std::string>(column_text(column));
}

namespace {
// Returns a view into memory that the statement owns, with the same order of calls as column_text:
// text first, then its size.
std::string_view text_in_place(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}
}  // namespace

Result<std::string_view> Statement::get_text_view(int column) const {
  if (column_type(column) != SQLITE_TEXT) return type_error(column);
  return text_in_place(stmt_, column);
}

Result<std::optional<std::string_view>> Statement::get_optional_text_view(int column) const {
  const int type = column_type(column);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return type_error(column);
  return std::optional<std::string_view>(text_in_place(stmt_, column));
}

Result<std::int64_t> Statement::get_int64(int column) const {
  // No conversion takes place: a stored real 3.0 or text "3" is an error here, while column_int64
  // would answer 3 for both.
  if (column_type(column) != SQLITE_INTEGER) return type_error(column);
  return column_int64(column);
}

Result<std::optional<std::int64_t>> Statement::get_optional_int64(int column) const {
  const int type = column_type(column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return type_error(column);
  return std::optional<std::int64_t>(column_int64(column));
}

Result<bool> Statement::get_bool(int column) const {
  if (column_type(column) != SQLITE_INTEGER) return type_error(column);
  return column_int64(column) != 0;
}

Result<std::optional<std::vector<std::uint8_t>>> Statement::get_optional_blob(int column) const {
  const int type = column_type(column);
  if (type == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>();
  if (type != SQLITE_BLOB) return type_error(column);
  return std::optional<std::vector<std::uint8_t>>(column_blob(column));
}

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const std::string name = path.string();
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the detailed message and has to
    // be closed. The message is copied first because closing frees it. Without a handle, the text
    // comes from the result code alone.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return error(fmt::format("{}: {}", message, name));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  return Connection(db, path);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

// sqlite3_close_v2 accepts null and also copes with statements still alive: the handle is then
// released when the last of them is finalized, so a Statement may be destroyed after its
// Connection.
Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::last_error() const { return error(sqlite3_errmsg(db_)); }

std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

Result<void> Connection::exec(std::string_view sql) {
  const char* rest = sql.data();
  const char* const end = sql.data() + sql.size();
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Compiles one statement and sets tail to the text after it. Compiling the next one only after
    // this has run lets a batch create a table and then insert into it. No transaction is added,
    // so outside one the earlier statements keep their effect when a later one fails.
    if (sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &raw, &tail) != SQLITE_OK) return last_error();
    rest = tail;
    if (!raw) continue;  // only white space or a comment was left
    // Takes ownership of raw, so it is finalized at the end of each round and on the early return.
    Statement statement(db_, raw);
    if (auto done = statement.run(); !done) return done;
  }
  return {};
}

Result<void> Connection::pragma_update(std::string_view name, std::string_view value) {
  std::string literal;
  literal.reserve(value.size() + 2);
  literal.push_back('\'');
  for (char c : value) {
    // A quote inside the value is doubled, as SQL literals require: it's becomes 'it''s'.
    if (c == '\'') literal.push_back('\'');
    literal.push_back(c);
  }
  literal.push_back('\'');
  return exec(fmt::format("PRAGMA {}={}", name, literal));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // Only the first statement of sql is compiled, as the null tail argument discards the position
  // of the rest; batches belong in exec.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
    return last_error();
  return Statement(db_, raw);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE. Other statements, such as CREATE TABLE,
// leave the earlier count standing.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Autocommit is off from BEGIN until the transaction ends, so 0 means that one is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  std::string_view sql = "BEGIN DEFERRED";
  if (kind == Kind::Immediate) sql = "BEGIN IMMEDIATE";
  if (kind == Kind::Exclusive) sql = "BEGIN EXCLUSIVE";
  // SQLite does not nest BEGIN: it fails while another transaction is open on this connection.
  // IMMEDIATE asks for the write lock here, so a busy file shows up now, whereas DEFERRED waits
  // until the first access.
  if (auto begun = connection.exec(sql); !begun) return Error{begun.error()};
  return Transaction(connection);
}

Transaction::~Transaction() {
  // connection_ is null after a successful commit, a rollback or a move, so such an object does
  // nothing here. A destructor has no way to return a failure, hence the dropped result.
  if (connection_ && connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  // Committing again after a success, or after rollback(), reports success without touching the
  // database.
  if (!connection_) return {};
  auto committed = connection_->exec("COMMIT");
  // A failed COMMIT (a busy file) leaves the transaction open: the
  // destructor still rolls it back.
  if (committed) connection_ = nullptr;
  return committed;
}

Result<void> Transaction::rollback() {
  // The pointer is cleared before ROLLBACK runs, so the destructor does not try again even if it
  // fails.
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection || !connection->in_transaction()) return {};
  return connection->exec("ROLLBACK");
}

Result<std::int64_t> count_rows(Connection& db, std::string_view select_sql, std::int64_t value) {
  auto select = db.prepare(select_sql);
  if (!select) return Error{select.error()};
  if (auto bound = select->bind(1, value); !bound) return Error{bound.error()};
  std::int64_t count = 0;
  for (;;) {
    auto row = select->step();
    if (!row) return Error{row.error()};
    if (!*row) return count;
    // Counts the rows themselves, not a value in them: a query returning three rows gives 3, while
    // a "SELECT count(*)" without grouping would give 1.
    ++count;
  }
}

}  // namespace kiru::db::sqlite
