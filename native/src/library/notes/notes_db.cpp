#include "library/notes/notes_db.h"

namespace kiru::db {
namespace {

Result<void> prepare_notes(sqlite::Connection& db) {
  if (auto r = db.pragma_update(kJournalModePragma, kJournalModeWal); !r) return r;
  if (auto r = db.exec(kNotesSchema); !r) return r;
  if (auto r = add_missing_columns(db, kNotesTableInfo, kNotesMigrations.begin(), kNotesMigrations.end()); !r)
    return r;
  if (auto r = db.exec(kFoldersSchema); !r) return r;
  return db.exec(kRepairInterruptedNotes);
}

}  // namespace

Result<std::shared_ptr<NotesDb>> open_notes_db(const std::filesystem::path& data_dir) {
  return open_database_handle<NotesDb>(data_dir, kNotesFile, kNotesSchemaVersion, prepare_notes);
}

}  // namespace kiru::db
