#include "library/notes/note_record.h"

#include <utility>

namespace kiru::db {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
template <class T>
nlohmann::ordered_json or_null(std::optional<T>&& value) {
  return value ? nlohmann::ordered_json(std::move(*value)) : nlohmann::ordered_json(nullptr);
}

// Copies a checked column read into `out`, or keeps the first error.
template <class T>
bool read(Result<T> column, T& out, std::optional<Error>& failure) {
  if (failure) return false;
  if (!column) {
    failure = Error{column.error()};
    return false;
  }
  out = std::move(*column);
  return true;
}

}  // namespace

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
  out.get_ref<nlohmann::ordered_json::array_t&>().reserve(notes.size());
  for (auto& note : notes) out.push_back(to_json(std::move(note)));
  return out;
}

nlohmann::ordered_json to_json(const std::vector<Note>& notes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& note : notes) out.push_back(to_json(note));
  return out;
}

}  // namespace kiru::db
