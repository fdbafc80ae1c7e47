#pragma once
// "notes.db": the notes and their folders, owned by the notes and folders modules.

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/db/database_file.h"
#include "core/result.h"

namespace kiru::notes {
class ShortSearchIndex;
}

namespace kiru::db {

// The shared handle, one type for the state registry. A failure (exception)
// while a caller holds it poisons it; later users then get kiru::kPoisonedLock.
struct NotesDb : Guarded<sqlite::Connection> {
  explicit NotesDb(sqlite::Connection connection);
  ~NotesDb();

  // The short searches' index over this connection (short_search.h); used
  // only while holding the lock.
  notes::ShortSearchIndex& short_search() { return *short_search_; }

 private:
  NotesDb(sqlite3* handle, sqlite::Connection&& connection);
  std::unique_ptr<notes::ShortSearchIndex> short_search_;
};

inline constexpr std::string_view kNotesFile = "notes.db";
// The newest schema of the file this build reads (see SchemaVersion).
inline constexpr SchemaVersion kNotesSchemaVersion = 0;

// Schema and migrations.
inline constexpr std::string_view kNotesSchema =
    "CREATE TABLE IF NOT EXISTS notes (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    title TEXT NOT NULL DEFAULT '',\n"
    "    content TEXT NOT NULL DEFAULT '',\n"
    "    tags TEXT,\n"
    "    noteType TEXT NOT NULL DEFAULT 'manual',\n"
    "    status TEXT NOT NULL DEFAULT 'ready',\n"
    "    transcript TEXT,\n"
    "    duration INTEGER,\n"
    "    createdAt INTEGER NOT NULL,\n"
    "    updatedAt INTEGER NOT NULL\n"
    ");";

inline constexpr std::string_view kNotesTableInfo = "PRAGMA table_info(notes)";

// Columns later versions added to `notes`, each added only when missing, in this order.
inline constexpr std::array<ColumnMigration, 6> kNotesMigrations = {{
    {"favorite", "ALTER TABLE notes ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0"},
    {"archived", "ALTER TABLE notes ADD COLUMN archived INTEGER NOT NULL DEFAULT 0"},
    {"color", "ALTER TABLE notes ADD COLUMN color TEXT"},
    {"typeLabel", "ALTER TABLE notes ADD COLUMN typeLabel TEXT"},
    {"folderId", "ALTER TABLE notes ADD COLUMN folderId TEXT"},
    {"qa", "ALTER TABLE notes ADD COLUMN qa TEXT"},
}};

inline constexpr std::string_view kFoldersSchema =
    "CREATE TABLE IF NOT EXISTS folders (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    createdAt INTEGER NOT NULL,\n"
    "    updatedAt INTEGER NOT NULL\n"
    ");";

// The notes window's search: every substring of three characters or more
// of a note's title, content (markup included), transcript and tags, case
// folded (FTS5's trigram tokenizer). The index reads its texts from `notes`
// (external content, keyed by rowid), so it stores no second copy of them;
// the triggers keep it in step with every write, whoever makes it, and
// re-index a note only when one of its searched texts changed.
inline constexpr std::string_view kNotesSearchTable = "notes_search";
inline constexpr std::string_view kNotesSearchExists =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'notes_search'";
inline constexpr std::string_view kNotesSearchSchema =
    "CREATE VIRTUAL TABLE notes_search USING fts5(title, content, transcript, tags, content='notes', "
    "tokenize='trigram');\n"
    "CREATE TRIGGER notes_search_insert AFTER INSERT ON notes BEGIN\n"
    "  INSERT INTO notes_search(rowid, title, content, transcript, tags)\n"
    "  VALUES (new.rowid, new.title, new.content, new.transcript, new.tags);\n"
    "END;\n"
    "CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN\n"
    "  INSERT INTO notes_search(notes_search, rowid, title, content, transcript, tags)\n"
    "  VALUES ('delete', old.rowid, old.title, old.content, old.transcript, old.tags);\n"
    "END;\n"
    "CREATE TRIGGER notes_search_update AFTER UPDATE OF title, content, transcript, tags ON notes\n"
    "WHEN old.title IS NOT new.title OR old.content IS NOT new.content OR old.transcript IS NOT new.transcript\n"
    "  OR old.tags IS NOT new.tags BEGIN\n"
    "  INSERT INTO notes_search(notes_search, rowid, title, content, transcript, tags)\n"
    "  VALUES ('delete', old.rowid, old.title, old.content, old.transcript, old.tags);\n"
    "  INSERT INTO notes_search(rowid, title, content, transcript, tags)\n"
    "  VALUES (new.rowid, new.title, new.content, new.transcript, new.tags);\n"
    "END;\n"
    "INSERT INTO notes_search(notes_search) VALUES ('rebuild');";

// The notes window's list, newest first, read from this index alone: it
// holds every column the list shows, so the list never reads the rows' long
// texts (tens of megabytes in a large library; a row's later columns sit
// behind its content and transcript). Built once, for the notes already
// stored too; SQLite keeps it in step with every write.
inline constexpr std::string_view kNotesListIndex =
    "CREATE INDEX IF NOT EXISTS notes_list ON notes (createdAt DESC, id, title, tags, noteType, status, "
    "duration, updatedAt, favorite, archived, color, typeLabel, folderId)";

// No note generation runs at start-up: one still marked as running was cut
// off by the end of an earlier run.
inline constexpr std::string_view kRepairInterruptedNotes =
    "UPDATE notes SET status = 'error' WHERE noteType = 'automatic' AND status = 'generating'";

// Opens the file in `data_dir` (creating the folder with its parents), sets
// its PRAGMAs, creates and migrates its schema and answers the handle, or the
// error text of the first failing step (see open_database_file).
Result<std::shared_ptr<NotesDb>> open_notes_db(const std::filesystem::path& data_dir);

}  // namespace kiru::db
