#pragma once
// The notes store: the rows of `notes` in "notes.db" as Note records, and
// the writes that every open view hears of through a change event. Every
// operation holds the NotesDb lock from its first statement until after its
// event (a poisoned lock answers kiru::kPoisonedLock) and answers the
// database's own error text unchanged; a failed operation sends nothing.
//
// The lock keeps other operations from seeing half of one; apply_note_update,
// whose statements write field by field, runs them in a transaction, so a
// failure part-way leaves the note as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/notes/notes_db.h"
#include "library/notes/note_record.h"
#include "library/notes/ids_and_time.h"
#include "core/result.h"

namespace kiru::notes {

inline constexpr std::string_view kNotesCreatedEvent = "notes:created";  // the new Note
inline constexpr std::string_view kNotesUpdatedEvent = "notes:updated";  // the Note as read back
inline constexpr std::string_view kNotesDeletedEvent = "notes:deleted";  // {"id"}: the id given


inline constexpr std::string_view kDefaultStatus = "ready";

// What insert_note stores; unset optionals are written as NULL, and
// note_type / status fall back to "manual" / "ready" only when unset (an
// empty text is stored as given).
struct NewNote {
  std::string title;
  std::string content;
  std::optional<std::string> tags;
  std::optional<std::string> note_type;
  std::optional<std::string> status;
  std::optional<std::string> transcript;
  std::optional<std::string> qa;
  std::optional<std::int64_t> duration;
  std::optional<std::int64_t> created_at;  // now when unset
};

// The fields apply_note_update may change; unset keeps the stored value.
// For color, type_label and folder_id the empty text clears the field
// (NULL); for the others the empty text is stored as it is. noteType and qa
// are fixed at creation.
struct NoteUpdate {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> tags;
  std::optional<std::string> status;
  std::optional<std::string> transcript;
  std::optional<std::string> color;
  std::optional<std::string> type_label;
  std::optional<std::string> folder_id;
  std::optional<std::int64_t> duration;
  std::optional<std::int64_t> created_at;
  std::optional<bool> favorite;
  std::optional<bool> archived;
};

// Stores a new note with a fresh version-4 id, `updatedAt` now (also when
// `createdAt` is given), favorite/archived false and no colour, label or
// folder; sends "notes:created" with it and answers it (built from what was
// written, not read back).
Result<db::Note> insert_note(db::NotesDb& notes, const EventEmitter& emit, NewNote note);
Result<db::Note> insert_note(db::NotesDb& notes, shell::App& app, NewNote note);

// Changes the given fields of note `id` and sets its `updatedAt` to now,
// reads it back, sends "notes:updated" with it and answers it. No such note:
// db::sqlite::kNoRows and no event.
Result<db::Note> apply_note_update(db::NotesDb& notes, const EventEmitter& emit, std::string_view id,
                                   const NoteUpdate& update);
Result<db::Note> apply_note_update(db::NotesDb& notes, shell::App& app, std::string_view id,
                                   const NoteUpdate& update);

// Every note, newest createdAt first.
Result<std::vector<db::Note>> list_notes(db::NotesDb& notes);

// The notes whose title, content (markup included) or transcript is LIKE
// "%" + query + "%": SQLite's LIKE, so ASCII letters match either case and a
// "%" or "_" in the query is a wildcard. The query is a bound parameter.
Result<std::vector<db::Note>> search_notes(db::NotesDb& notes, std::string_view query);

// The notes whose noteType and/or status equal the given texts exactly
// (an empty text counts as given); neither given: every note.
Result<std::vector<db::Note>> filter_notes(db::NotesDb& notes, const std::optional<std::string>& note_type,
                                           const std::optional<std::string>& status);

// The three lists above as the JSON text of their answers, written straight
// from the rows (db::write_notes_text): the commands' path.
Result<std::string> list_notes_text(db::NotesDb& notes);
Result<std::string> search_notes_text(db::NotesDb& notes, std::string_view query);
Result<std::string> filter_notes_text(db::NotesDb& notes, const std::optional<std::string>& note_type,
                                      const std::optional<std::string>& status);

// The notes window's list: per note, newest createdAt first, what a tile, a
// filter and a sort need: every field of the Note but content, transcript
// and qa. Read from its own covering index (db::kNotesListIndex), so the
// long texts are not read at all; written straight from the index's rows
// as {"fields": [the keys], "rows": [[each note's values in that order]]}.
Result<std::string> list_note_summaries_text(db::NotesDb& notes);

// The cards' previews, asked for the cards in view: per id found, in the
// order asked (an id asked twice answered once, an unknown id left out),
// {"id", "updatedAt", "preview", "previewOf"}: at most kSummaryPreviewChars
// characters from the start of the content, or of the transcript when the
// content is empty ("previewOf" says which; both null when neither has
// text). More than kMaxPreviewIds ids are refused (kTooManyPreviewIds).
inline constexpr std::int64_t kSummaryPreviewChars = 800;
inline constexpr std::size_t kMaxPreviewIds = 500;
inline constexpr std::string_view kTooManyPreviewIds = "too many note ids for one preview request";
Result<std::string> note_previews_text(db::NotesDb& notes, const std::vector<std::string>& ids,
                                       std::int64_t preview_chars = kSummaryPreviewChars);

// The whole note `id`, or nullopt when there is none.
Result<std::optional<db::Note>> read_note(db::NotesDb& notes, std::string_view id);

// The notes whose title, content (markup included), transcript or tags
// contain `query`, case folded, as {"ids": [...]} (the matching notes' ids)
// or, when more than a few hundred match and those that do not are fewer,
// {"except": [...]} (the ids of every note that does not match), in no order: from the trigram index when the query has three characters or more, else as
// SQLite's LIKE matches it (the query's "%", "_" and "\\" taken literally,
// ASCII letters folded), from the index of each note's characters and pairs
// (short_search.h) or, for the empty query or a library too large for that
// index, by a scan. The empty query matches every note.
Result<std::string> search_note_ids_text(db::NotesDb& notes, std::string_view query);

// Brings the index of the one- and two-character searches up to date (built
// on its first use, a read of every note), so the first such search does not
// wait for it.
Result<void> prepare_short_search(db::NotesDb& notes);

// Deletes note `id` (its folder stays) and sends "notes:deleted" with that
// id, also when no note had it.
Result<void> delete_note(db::NotesDb& notes, const EventEmitter& emit, std::string_view id);

}  // namespace kiru::notes
