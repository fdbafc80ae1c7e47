/*
 * Lists notes by type and deletes them in bulk. Both listings go through one helper that prepares
 * a fixed query, reads its rows into notes and turns those into JSON. Both deletions run their SQL
 * first and emit their event only once it has succeeded, so a failed deletion returns its error
 * and announces nothing.
 */
#include "library/notes/notes_maintenance.h"

#include <utility>

#include "library/notes/note_record.h"

namespace kiru::commands {
namespace {

using db::sqlite::Connection;
using Json = nlohmann::json;

// Binds no parameters, so `query` must carry its type filter in its own text.
Result<nlohmann::ordered_json> notes_of_type(db::NotesDb& notes, std::string_view query) {
  return notes.with([query](Connection& db) -> Result<nlohmann::ordered_json> {
    auto statement = db.prepare(query);
    if (!statement) return Error{statement.error()};
    auto rows = db::read_notes(*statement);
    if (!rows) return Error{rows.error()};
    return db::to_json(*rows);
  });
}


}  // namespace

Result<Json> clear_all_notes(db::NotesDb& notes, const EventEmitter& emit) {
  return notes.with([&emit](Connection& db) -> Result<Json> {
    // The delete trigger on `notes` runs for each row, so the search index empties along with the
    // table.
    if (auto deleted = db.execute(kDeleteAllNotes); !deleted) return Error{deleted.error()};
    if (emit) emit(kNotesClearedEvent, Json::object());
    return Json(nullptr);
  });
}

Result<nlohmann::ordered_json> get_manual_notes(db::NotesDb& notes) { return notes_of_type(notes, kSelectManualNotes); }

Result<nlohmann::ordered_json> get_automatic_notes(db::NotesDb& notes) {
  return notes_of_type(notes, kSelectAutomaticNotes);
}

Result<Json> cleanup_old_notes(db::NotesDb& notes, std::int64_t auto_delete_days, const EventEmitter& emit,
                               std::optional<std::chrono::system_clock::time_point> now) {
  // 0 is the settings panel's "never": the UI sends it hourly too.
  if (auto_delete_days <= 0) return Json(0);
  return notes.with([&](Connection& db) -> Result<Json> {
    // Read once the lock is held, so time spent waiting for it counts towards a note's age.
    const auto now_ms = unix_time::unix_millis(now.value_or(std::chrono::system_clock::now()));
    if (!now_ms) return Error{now_ms.error()};
    // With now at 1,700,000,000,000 ms and 30 days (2,592,000,000 ms) the cutoff is
    // 1,697,408,000,000; a note created at exactly that instant stays.
    const std::int64_t cutoff = unix_time::cutoff_for(*now_ms, auto_delete_days);

    // Counted before the delete, while the rows still exist; if counting fails, nothing is
    // deleted.
    auto count = db::sqlite::count_rows(db, kSelectNotesCreatedBefore, cutoff);
    if (!count) return Error{count.error()};
    // Same cutoff under the same hold of the lock: exactly the notes counted.
    if (auto deleted = db.execute(kDeleteNotesCreatedBefore, cutoff); !deleted) return Error{deleted.error()};
    if (emit) emit(kNotesCleanupEvent, Json{{"count", *count}});
    return Json(*count);
  });
}

}  // namespace kiru::commands
