#include "library/notes/notes_db.h"

#include "library/notes/short_search.h"

namespace kiru::db {
namespace {

Result<bool> has_search_index(sqlite::Connection& db) {
  auto exists = db.prepare(kNotesSearchExists);
  if (!exists) return Error{exists.error()};
  auto row = exists->step();
  if (!row) return Error{row.error()};
  auto count = exists->get_int64(0);
  if (!count) return Error{count.error()};
  return *count > 0;
}

// Created once, for the notes already stored too, in one transaction: a
// failure leaves no half-built index behind.
Result<void> add_search_index(sqlite::Connection& db) {
  auto present = has_search_index(db);
  if (!present) return Error{present.error()};
  if (*present) return {};
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return Error{transaction.error()};
  if (auto r = db.exec(kNotesSearchSchema); !r) return r;
  return transaction->commit();
}

Result<void> prepare_notes(sqlite::Connection& db) {
  if (auto r = db.pragma_update(kJournalModePragma, kJournalModeWal); !r) return r;
  if (auto r = db.exec(kNotesSchema); !r) return r;
  if (auto r = add_missing_columns(db, kNotesTableInfo, kNotesMigrations.begin(), kNotesMigrations.end()); !r)
    return r;
  if (auto r = db.exec(kFoldersSchema); !r) return r;
  if (auto r = db.exec(kRepairInterruptedNotes); !r) return r;
  // After the migrations: it holds columns they add.
  if (auto r = db.exec(kNotesListIndex); !r) return r;
  return add_search_index(db);
}

}  // namespace

// The handle is read before the connection moves (a reference binds, nothing moves yet).
NotesDb::NotesDb(sqlite::Connection connection) : NotesDb(connection.handle(), std::move(connection)) {}

NotesDb::NotesDb(sqlite3* handle, sqlite::Connection&& connection)
    : Guarded<sqlite::Connection>(std::move(connection)),
      short_search_(std::make_unique<notes::ShortSearchIndex>(handle)) {}

// Here, where the index's type is whole; the index lets go of the
// connection's hook before the connection closes.
NotesDb::~NotesDb() = default;

Result<std::shared_ptr<NotesDb>> open_notes_db(const std::filesystem::path& data_dir) {
  return open_database_handle<NotesDb>(data_dir, kNotesFile, kNotesSchemaVersion, prepare_notes);
}

}  // namespace kiru::db
