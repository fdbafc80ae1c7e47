/*
 * Opens the résumé database through the shared opener, handing it a preparation step that sets the
 * journal mode and brings the tables up to date.
 */
#include "library/documents/resume_db.h"

namespace kiru::db {
namespace {

Result<void> prepare_resume(sqlite::Connection& db) {
  if (auto r = db.pragma_update(kJournalModePragma, kJournalModeWal); !r) return r;
  if (auto r = db.exec(kResumeSchema); !r) return r;
  // Must follow the schema, since the column is added to the table created there. The two pointers
  // delimit a range of one migration.
  if (auto r = add_missing_columns(db, kResumeTableInfo, &kResumeThumbnailMigration, &kResumeThumbnailMigration + 1);
      !r)
    return r;
  return db.exec(kContextSchema);
}

}  // namespace

Result<std::shared_ptr<ResumeDb>> open_resume_db(const std::filesystem::path& data_dir) {
  return open_database_handle<ResumeDb>(data_dir, kResumeFile, kResumeSchemaVersion, prepare_resume);
}

}  // namespace kiru::db
