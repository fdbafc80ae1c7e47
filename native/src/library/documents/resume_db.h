#pragma once
// "resume.db": the résumé and the context documents.

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/db/database_file.h"
#include "core/result.h"

namespace kiru::db {

// The shared handle, one type for the state registry. A failure (exception)
// while a caller holds it poisons it; later users then get kiru::kPoisonedLock.
struct ResumeDb : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
};

inline constexpr std::string_view kResumeFile = "resume.db";
// The newest schema of the file this build reads (see SchemaVersion).
inline constexpr SchemaVersion kResumeSchemaVersion = 0;

// Schema and migrations.
inline constexpr std::string_view kResumeSchema =
    "CREATE TABLE IF NOT EXISTS resume (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    fileName TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    updatedAt INTEGER NOT NULL\n"
    ");";

inline constexpr std::string_view kResumeTableInfo = "PRAGMA table_info(resume)";
inline constexpr ColumnMigration kResumeThumbnailMigration = {"thumbnail",
                                                              "ALTER TABLE resume ADD COLUMN thumbnail BLOB"};

inline constexpr std::string_view kContextSchema =
    "CREATE TABLE IF NOT EXISTS context_attachments (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    fileName TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    updatedAt INTEGER NOT NULL,\n"
    "    thumbnail BLOB\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS context_summary (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    content TEXT NOT NULL,\n"
    "    updatedAt INTEGER NOT NULL\n"
    ");";

// Opens the file in `data_dir` (creating the folder with its parents), sets
// its PRAGMAs, creates and migrates its schema and answers the handle, or the
// error text of the first failing step (see open_database_file).
Result<std::shared_ptr<ResumeDb>> open_resume_db(const std::filesystem::path& data_dir);

}  // namespace kiru::db
