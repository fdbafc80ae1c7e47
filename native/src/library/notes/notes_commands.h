/*
 * Declares the note handlers and lists every notes command in notes_commands(), a constexpr set of
 * rows that library_commands() joins with the other groups. A row ties a command name to a
 * function and to the sources of its parameters: the notes database, the change-event emitter
 * where the function takes one, then the named arguments. Three maintenance rows point straight at
 * functions in kiru::commands, while cleanup_old_notes goes through a wrapper here that reorders
 * its parameters.
 */
#pragma once
// The notes commands as the web UI calls them, the four maintenance commands
// (get_manual_notes, get_automatic_notes, clear_all_notes, cleanup_old_notes;
// notes_maintenance.h) included, and the notes window's own list, note and
// search reads (get_note_summaries, get_note_previews, get_note, search_note_ids,
// and prepare_note_search, which readies that search's short-query index).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/dispatch.h"
#include "library/notes/notes_db.h"
#include "library/notes/notes_maintenance.h"
#include "library/notes/ids_and_time.h"
#include "library/notes/notes_store.h"

namespace kiru::notes::handlers {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;
using OptBool = std::optional<bool>;

// The commands that answer lists return AnswerText, JSON already written out as text; those that
// answer one note return a Json document.
Result<commands::AnswerText> get_notes(db::NotesDb& notes);
Result<commands::AnswerText> search_notes(db::NotesDb& notes, std::string query);
// The notes window's own reads: the list without the long texts, the
// previews of the cards in view, one whole note, and the ids its search
// keeps (notes_store.h).
Result<commands::AnswerText> get_note_summaries(db::NotesDb& notes);
Result<commands::AnswerText> get_note_previews(db::NotesDb& notes, std::vector<std::string> ids);
Result<Json> get_note(db::NotesDb& notes, std::string id);
Result<commands::AnswerText> search_note_ids(db::NotesDb& notes, std::string query);
// Answers no data, only success or the store's error.
inline Result<void> prepare_note_search(db::NotesDb& notes) { return prepare_short_search(notes); }
Result<commands::AnswerText> filter_notes(db::NotesDb& notes, OptText note_type, OptText status);
// The parameter order is shared with this command's row in notes_commands() and with the NewNote
// list in the definition. A new field has to be added at the same place in the first two.
Result<Json> create_note(db::NotesDb& notes, EventEmitter emit, std::string title, std::string content,
                                OptText tags, OptText note_type, OptText status, OptText transcript, OptText qa,
                                OptInt duration, OptInt created_at);
// Color, type label, folder, favorite and archived can be given only here, not to create_note, so
// filing a new note takes a create and then an update. The note type and qa are the reverse:
// create_note takes them and this command has no parameter for them.
Result<Json> update_note(db::NotesDb& notes, EventEmitter emit, std::string id, OptText title,
                                OptText content, OptText tags, OptText status, OptText transcript, OptText color,
                                OptText type_label, OptText folder_id, OptInt duration, OptInt created_at,
                                OptBool favorite, OptBool archived);
Result<void> delete_note(db::NotesDb& notes, EventEmitter emit, std::string id);
// The rows read the store and the sender before the number of days.
inline Result<nlohmann::json> cleanup_old_notes(db::NotesDb& notes, EventEmitter emit, std::int64_t days) {
  // The maintenance function wants the days second and the emitter last, the opposite of the row's
  // order, so the two are swapped here and its answer is passed on as it is.
  return commands::cleanup_old_notes(notes, days, emit);
}

}  // namespace kiru::notes::handlers

namespace kiru::notes {

// The optional aliases are declared again because the ones above live in the nested `handlers`
// namespace and aren't visible by their plain names here.
constexpr auto notes_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  using Text = std::string;
  using OptText = std::optional<std::string>;
  using OptInt = std::optional<std::int64_t>;
  using OptBool = std::optional<bool>;
  // Sources are matched to parameters by position, and the strings are the names the web UI sends.
  // For update_note, state feeds `notes`, change_events() feeds `emit`, "id" feeds `id`, and so on
  // to "archived"; "typeLabel" fills `type_label`. Renaming a C++ parameter therefore changes
  // nothing for callers, while editing a string breaks them. search_note_ids is the one row marked
  // Async; the rest are Sync.
  return commands::rows(
      command<"get_notes", Sync>(handlers::get_notes, state<db::NotesDb>("state")),
      command<"search_notes", Sync>(handlers::search_notes, state<db::NotesDb>("state"), arg<Text>("query")),
      command<"get_note_summaries", Sync>(handlers::get_note_summaries, state<db::NotesDb>("state")),
      command<"get_note_previews", Sync>(handlers::get_note_previews, state<db::NotesDb>("state"),
                                         arg<std::vector<std::string>>("ids")),
      command<"get_note", Sync>(handlers::get_note, state<db::NotesDb>("state"), arg<Text>("id")),
      command<"search_note_ids", Async>(handlers::search_note_ids, state<db::NotesDb>("state"), arg<Text>("query")),
      command<"prepare_note_search", Sync>(handlers::prepare_note_search, state<db::NotesDb>("state")),
      command<"filter_notes", Sync>(handlers::filter_notes, state<db::NotesDb>("state"), arg<OptText>("noteType"),
                                    arg<OptText>("status")),
      command<"create_note", Sync>(handlers::create_note, state<db::NotesDb>("state"), change_events(),
                                   arg<Text>("title"), arg<Text>("content"), arg<OptText>("tags"),
                                   arg<OptText>("noteType"), arg<OptText>("status"), arg<OptText>("transcript"),
                                   arg<OptText>("qa"), arg<OptInt>("duration"), arg<OptInt>("createdAt")),
      command<"update_note", Sync>(handlers::update_note, state<db::NotesDb>("state"), change_events(),
                                   arg<Text>("id"), arg<OptText>("title"), arg<OptText>("content"),
                                   arg<OptText>("tags"), arg<OptText>("status"), arg<OptText>("transcript"),
                                   arg<OptText>("color"), arg<OptText>("typeLabel"), arg<OptText>("folderId"),
                                   arg<OptInt>("duration"), arg<OptInt>("createdAt"), arg<OptBool>("favorite"),
                                   arg<OptBool>("archived")),
      command<"delete_note", Sync>(handlers::delete_note, state<db::NotesDb>("state"), change_events(),
                                   arg<Text>("id")),
      command<"clear_all_notes", Sync>(commands::clear_all_notes, state<db::NotesDb>("state"), change_events()),
      command<"get_manual_notes", Sync>(commands::get_manual_notes, state<db::NotesDb>("state")),
      command<"get_automatic_notes", Sync>(commands::get_automatic_notes, state<db::NotesDb>("state")),
      command<"cleanup_old_notes", Sync>(handlers::cleanup_old_notes, state<db::NotesDb>("state"), change_events(),
                                         arg<std::int64_t>("autoDeleteDays")));
}

}  // namespace kiru::notes
