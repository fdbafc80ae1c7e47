#pragma once
// "notes.db": the notes and their folders, owned by the notes and folders modules.

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/db/database_file.h"
#include "core/result.h"

namespace kiru::db {

// The shared handle, one type for the state registry. A failure (exception)
// while a caller holds it poisons it; later users then get kiru::kPoisonedLock.
struct NotesDb : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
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

// No note generation runs at start-up: one still marked as running was cut
// off by the end of an earlier run.
inline constexpr std::string_view kRepairInterruptedNotes =
    "UPDATE notes SET status = 'error' WHERE noteType = 'automatic' AND status = 'generating'";

// Opens the file in `data_dir` (creating the folder with its parents), sets
// its PRAGMAs, creates and migrates its schema and answers the handle, or the
// error text of the first failing step (see open_database_file).
Result<std::shared_ptr<NotesDb>> open_notes_db(const std::filesystem::path& data_dir);

}  // namespace kiru::db
