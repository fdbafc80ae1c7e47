#pragma once
// The note record as the notes commands answer it and their events carry it:
// one row of `notes`, read in column order, written as a JSON object with
// sixteen keys in that same order (every key present, null for no value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/sqlite.h"
#include "core/encoding/json_text.h"
#include "core/result.h"

namespace kiru::db {

// The note column list: every query that answers notes selects exactly these.
inline constexpr std::string_view kNoteColumns =
    "id, title, content, tags, noteType, status, transcript, duration, createdAt, updatedAt, "
    "favorite, archived, color, typeLabel, folderId, qa";

inline constexpr std::string_view kManualNoteType = "manual";
inline constexpr std::string_view kAutomaticNoteType = "automatic";

struct Note {
  std::string id;  // version-4 UUID
  std::string title;
  std::string content;
  std::optional<std::string> tags;
  std::string note_type;  // "manual" or "automatic"
  std::string status;     // "ready", "generating" or "error"
  std::optional<std::string> transcript;
  std::optional<std::int64_t> duration;  // seconds
  std::int64_t created_at = 0;           // Unix ms
  std::int64_t updated_at = 0;           // Unix ms
  bool favorite = false;
  bool archived = false;
  std::optional<std::string> color;
  std::optional<std::string> type_label;
  std::optional<std::string> folder_id;
  std::optional<std::string> qa;

  friend bool operator==(const Note&, const Note&) = default;
};

// The current row of a statement that selected kNoteColumns; a value of the
// wrong type fails with the column-type text of sqlite.h.
Result<Note> map_note_row(const sqlite::Statement& row);

// Runs a prepared note query to its end, mapping every row.
Result<std::vector<Note>> read_notes(sqlite::Statement& statement);

// {"id", "title", "content", "tags", "noteType", "status", "transcript",
//  "duration", "createdAt", "updatedAt", "favorite", "archived", "color",
//  "typeLabel", "folderId", "qa"}, in that order.
nlohmann::ordered_json to_json(const Note& note);
nlohmann::ordered_json to_json(const std::vector<Note>& notes);
// The same, moving the texts into the JSON instead of copying them (a whole
// list can be tens of megabytes).
nlohmann::ordered_json to_json(Note&& note);
nlohmann::ordered_json to_json(std::vector<Note>&& notes);

// The same objects written straight to JSON text, byte for byte what the
// document above dumps to as an answer; for whole lists.
void write_json(JsonTextWriter& out, const Note& note);
std::string to_json_text(const std::vector<Note>& notes);

// A prepared note query run to its end, each row written straight from its
// columns: the bytes of to_json_text(read_notes(statement)), and its errors
// (the first wrong column type), without a Note or a document in between.
// `expected_bytes` is reserved first: a list tens of megabytes long grown
// by doubling costs more in copies and fresh pages than its writing.
Result<std::string> write_notes_text(sqlite::Statement& statement, std::size_t expected_bytes = 0);

}  // namespace kiru::db
