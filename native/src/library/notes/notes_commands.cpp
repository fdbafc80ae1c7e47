/*
 * Connects the note commands to the note store: the handlers own their arguments, call the store
 * and shape what it returns. Lists and searches leave as finished JSON text through as_text,
 * single notes as a JSON document, and a delete as bare success. Errors pass through unchanged.
 */
#include "library/notes/notes_commands.h"

#include <utility>

namespace kiru::notes::handlers {
namespace {

// The note is owned here, so it can be moved into to_json, which takes over its long texts instead
// of copying them.
Result<Json> as_json(Result<db::Note> note) {
  if (!note) return Error{note.error()};
  return db::to_json(std::move(*note));
}

// A whole list goes out written straight from its rows to text: building
// its records and its document first costs several times the query.
Result<commands::AnswerText> as_text(Result<std::string> text) {
  if (!text) return Error{text.error()};
  return commands::AnswerText{std::move(*text)};
}

}  // namespace

Result<commands::AnswerText> get_notes(db::NotesDb& notes) { return as_text(list_notes_text(notes)); }

Result<commands::AnswerText> search_notes(db::NotesDb& notes, std::string query) {
  return as_text(notes::search_notes_text(notes, query));
}

Result<commands::AnswerText> get_note_summaries(db::NotesDb& notes) {
  return as_text(list_note_summaries_text(notes));
}

Result<commands::AnswerText> get_note_previews(db::NotesDb& notes, std::vector<std::string> ids) {
  return as_text(note_previews_text(notes, ids));
}

Result<Json> get_note(db::NotesDb& notes, std::string id) {
  auto note = read_note(notes, id);
  if (!note) return Error{note.error()};
  // An unknown id is not an error: the Result holds an empty optional and the command answers
  // null. Below, the first star opens the Result and the second the optional.
  if (!*note) return Json(nullptr);
  return db::to_json(std::move(**note));
}

Result<commands::AnswerText> search_note_ids(db::NotesDb& notes, std::string query) {
  return as_text(search_note_ids_text(notes, query));
}

Result<commands::AnswerText> filter_notes(db::NotesDb& notes, OptText note_type, OptText status) {
  return as_text(notes::filter_notes_text(notes, note_type, status));
}

Result<Json> create_note(db::NotesDb& notes, EventEmitter emit, std::string title, std::string content,
                                OptText tags, OptText note_type, OptText status, OptText transcript, OptText qa,
                                OptInt duration, OptInt created_at) {
  // NewNote is filled by position, and tags through qa are five optionals of one type, so a
  // swapped pair would compile and store texts in the wrong fields.
  return as_json(insert_note(notes, emit,
                             NewNote{std::move(title), std::move(content), std::move(tags), std::move(note_type),
                                     std::move(status), std::move(transcript), std::move(qa), duration,
                                     created_at}));
}

Result<Json> update_note(db::NotesDb& notes, EventEmitter emit, std::string id, OptText title,
                                OptText content, OptText tags, OptText status, OptText transcript, OptText color,
                                OptText type_label, OptText folder_id, OptInt duration, OptInt created_at,
                                OptBool favorite, OptBool archived) {
  // Filled by position as well, in NoteUpdate's own order, where duration and created_at come
  // before the two flags.
  const NoteUpdate update{std::move(title), std::move(content),    std::move(tags),      std::move(status),
                          std::move(transcript), std::move(color), std::move(type_label), std::move(folder_id),
                          duration,              created_at,       favorite,              archived};
  return as_json(apply_note_update(notes, emit, id, update));
}

Result<void> delete_note(db::NotesDb& notes, EventEmitter emit, std::string id) {
  // Without `notes::` the name would find this handler and call it again. The parameter `notes`
  // doesn't get in the way, because lookup before `::` ignores variables.
  return notes::delete_note(notes, emit, id);
}

}  // namespace kiru::notes::handlers
