/*
 * Turns rows of `notes` into JSON by two routes: through Note records, which then become a
 * document or text, or straight from the columns to text with write_notes_text. Both routes read
 * columns 0 to 15 by position, as kNoteColumns lists them. The sixteen keys are spelled out in
 * both single-note to_json overloads, in write_json and in write_row, and these must change
 * together for the outputs to agree. A read that meets an error returns only the error, without
 * the rows before it.
 */
#include "library/notes/note_record.h"

#include <utility>

namespace kiru::db {
namespace {

// An empty optional becomes JSON null, which keeps the key present; an optional holding "" stays
// an empty string.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
// Chosen for an optional passed with std::move, whose text is then moved into the JSON. A plain
// `note.duration` is an lvalue and takes the overload above, even inside the moving to_json.
template <class T>
nlohmann::ordered_json or_null(std::optional<T>&& value) {
  return value ? nlohmann::ordered_json(std::move(*value)) : nlohmann::ordered_json(nullptr);
}

// Copies a checked column read into `out`, or keeps the first error.
template <class T>
bool read(Result<T> column, T& out, std::optional<Error>& failure) {
  // Once an error is held, later columns are no longer stored, so a later error can't replace it.
  // The column itself has already been read by then, being an argument of this call.
  if (failure) return false;
  if (!column) {
    failure = Error{column.error()};
    return false;
  }
  out = std::move(*column);
  return true;
}

}  // namespace

// The results of read() are ignored because `failure` gathers the outcome. If columns 4 and 8 both
// have the wrong type, the error of column 4 is returned and the half-filled note is dropped.
Result<Note> map_note_row(const sqlite::Statement& row) {
  Note note;
  std::optional<Error> failure;
  read(row.get_text(0), note.id, failure);
  read(row.get_text(1), note.title, failure);
  read(row.get_text(2), note.content, failure);
  read(row.get_optional_text(3), note.tags, failure);
  read(row.get_text(4), note.note_type, failure);
  read(row.get_text(5), note.status, failure);
  read(row.get_optional_text(6), note.transcript, failure);
  read(row.get_optional_int64(7), note.duration, failure);
  read(row.get_int64(8), note.created_at, failure);
  read(row.get_int64(9), note.updated_at, failure);
  read(row.get_bool(10), note.favorite, failure);
  read(row.get_bool(11), note.archived, failure);
  read(row.get_optional_text(12), note.color, failure);
  read(row.get_optional_text(13), note.type_label, failure);
  read(row.get_optional_text(14), note.folder_id, failure);
  read(row.get_optional_text(15), note.qa, failure);
  if (failure) return std::move(*failure);
  return note;
}

// The statement should come with its parameters bound and not yet stepped, since rows already
// passed are not seen again here. No rows gives an empty vector.
Result<std::vector<Note>> read_notes(sqlite::Statement& statement) {
  std::vector<Note> notes;
  for (;;) {
    auto row = statement.step();
    if (!row) return Error{row.error()};
    if (!*row) return notes;
    auto note = map_note_row(statement);
    if (!note) return Error{note.error()};
    notes.push_back(std::move(*note));
  }
}

nlohmann::ordered_json to_json(const Note& note) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = note.id;
  out["title"] = note.title;
  out["content"] = note.content;
  out["tags"] = or_null(note.tags);
  out["noteType"] = note.note_type;
  out["status"] = note.status;
  out["transcript"] = or_null(note.transcript);
  out["duration"] = or_null(note.duration);
  out["createdAt"] = note.created_at;
  out["updatedAt"] = note.updated_at;
  out["favorite"] = note.favorite;
  out["archived"] = note.archived;
  out["color"] = or_null(note.color);
  out["typeLabel"] = or_null(note.type_label);
  out["folderId"] = or_null(note.folder_id);
  out["qa"] = or_null(note.qa);
  return out;
}

// Leaves the note's texts moved from, so the caller must not read them afterwards; the numbers and
// flags are merely copied.
nlohmann::ordered_json to_json(Note&& note) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = std::move(note.id);
  out["title"] = std::move(note.title);
  out["content"] = std::move(note.content);
  out["tags"] = or_null(std::move(note.tags));
  out["noteType"] = std::move(note.note_type);
  out["status"] = std::move(note.status);
  out["transcript"] = or_null(std::move(note.transcript));
  out["duration"] = or_null(note.duration);
  out["createdAt"] = note.created_at;
  out["updatedAt"] = note.updated_at;
  out["favorite"] = note.favorite;
  out["archived"] = note.archived;
  out["color"] = or_null(std::move(note.color));
  out["typeLabel"] = or_null(std::move(note.type_label));
  out["folderId"] = or_null(std::move(note.folder_id));
  out["qa"] = or_null(std::move(note.qa));
  return out;
}

nlohmann::ordered_json to_json(std::vector<Note>&& notes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // The JSON value has no reserve of its own, so this reaches the array inside it. With room for
  // all the notes at the start, the array never regrows while they are added.
  out.get_ref<nlohmann::ordered_json::array_t&>().reserve(notes.size());
  for (auto& note : notes) out.push_back(to_json(std::move(note)));
  return out;
}

nlohmann::ordered_json to_json(const std::vector<Note>& notes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& note : notes) out.push_back(to_json(note));
  return out;
}

// Optional members go through the same field() call as the others. The order of the calls is the
// order of the keys, so it has to follow to_json.
void write_json(JsonTextWriter& out, const Note& note) {
  out.begin_object()
      .field("id", note.id)
      .field("title", note.title)
      .field("content", note.content)
      .field("tags", note.tags)
      .field("noteType", note.note_type)
      .field("status", note.status)
      .field("transcript", note.transcript)
      .field("duration", note.duration)
      .field("createdAt", note.created_at)
      .field("updatedAt", note.updated_at)
      .field("favorite", note.favorite)
      .field("archived", note.archived)
      .field("color", note.color)
      .field("typeLabel", note.type_label)
      .field("folderId", note.folder_id)
      .field("qa", note.qa)
      .end_object();
}

std::string to_json_text(const std::vector<Note>& notes) {
  // The texts plus the keys and punctuation of each object.
  std::size_t bytes = 2;
  // A size to reserve, not a limit: 256 per note covers the keys, numbers and short fields
  // roughly, and escaping can lengthen the texts. Two notes with a 10-byte title, 100 bytes of
  // content and no tags, transcript or qa give 2 + 2 * (256 + 110) = 734. An empty list needs just
  // the 2 of "[]".
  for (const auto& note : notes)
    bytes += 256 + note.title.size() + note.content.size() + (note.tags ? note.tags->size() : 0) +
             (note.transcript ? note.transcript->size() : 0) + (note.qa ? note.qa->size() : 0);
  JsonTextWriter out;
  out.reserve(bytes);
  out.begin_array();
  for (const auto& note : notes) write_json(out, note);
  out.end_array();
  return std::move(out).take();
}

namespace {

// The current row's sixteen fields in column order; false with the first
// column of the wrong type in `failure`.
bool write_row(JsonTextWriter& out, const sqlite::Statement& row, std::optional<Error>& failure) {
  // The text is written while the statement still stands on this row, because SQLite's column text
  // doesn't outlive the next step.
  auto text = [&](std::string_view key, int column) {
    auto value = row.get_text_view(column);
    // The comma stores the error first and then makes false the returned value. The other column
    // lambdas use the same form.
    if (!value) return failure = Error{value.error()}, false;
    out.key(key).string(*value);
    return true;
  };
  auto optional_text = [&](std::string_view key, int column) {
    auto value = row.get_optional_text_view(column);
    if (!value) return failure = Error{value.error()}, false;
    out.key(key);
    // Two layers are opened here: the Result was checked above, `*value` is the optional, and
    // `**value` is the text inside it.
    if (*value) out.string(**value);
    else out.null();
    return true;
  };
  auto integer = [&](std::string_view key, int column) {
    auto value = row.get_int64(column);
    if (!value) return failure = Error{value.error()}, false;
    out.key(key).integer(*value);
    return true;
  };
  auto optional_integer = [&](std::string_view key, int column) {
    auto value = row.get_optional_int64(column);
    if (!value) return failure = Error{value.error()}, false;
    out.field(key, *value);
    return true;
  };
  auto boolean = [&](std::string_view key, int column) {
    auto value = row.get_bool(column);
    if (!value) return failure = Error{value.error()}, false;
    out.key(key).boolean(*value);
    return true;
  };
  out.begin_object();
  // `&&` runs left to right, which fixes the key order, and stops at the first column that fails.
  // The object is closed either way, but after a failure it lacks keys, so the caller has to drop
  // the text.
  const bool written = text("id", 0) && text("title", 1) && text("content", 2) && optional_text("tags", 3) &&
                       text("noteType", 4) && text("status", 5) && optional_text("transcript", 6) &&
                       optional_integer("duration", 7) && integer("createdAt", 8) && integer("updatedAt", 9) &&
                       boolean("favorite", 10) && boolean("archived", 11) && optional_text("color", 12) &&
                       optional_text("typeLabel", 13) && optional_text("folderId", 14) && optional_text("qa", 15);
  out.end_object();
  return written;
}

}  // namespace

// The default of 0 for `expected_bytes` changes only how the buffer grows, not the text. No rows
// gives "[]".
Result<std::string> write_notes_text(sqlite::Statement& statement, std::size_t expected_bytes) {
  JsonTextWriter out;
  out.reserve(expected_bytes);
  out.begin_array();
  std::optional<Error> failure;
  for (;;) {
    auto row = statement.step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    // `failure` is certainly set when write_row answers false, so it can be opened without a
    // check. The text begun so far goes away with `out`.
    if (!write_row(out, statement, failure)) return std::move(*failure);
  }
  out.end_array();
  return std::move(out).take();
}

}  // namespace kiru::db
