#pragma once
// The four local databases of the data folder: one connection each, behind
// its own lock, opened, brought to the current schema and repaired once at
// start-up, before any command is served.

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "lib/db/sqlite.h"
#include "lib/result.h"
#include "lib/state/guarded.h"
#include "lib/state/state_registry.h"

namespace kiru::db {

// The shared state handles, one type each for the state registry. A failure
// (exception) while a caller holds one poisons it; later users then get
// kiru::kPoisonedLock. Use: `notes.with([](sqlite::Connection& c) { ... })`.
struct NotesDb : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
};
struct ResumeDb : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
};
struct ConversationsDb : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
};
struct UsageOutbox : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
};

// ---- Files, in the order they are prepared ----
inline constexpr std::string_view kNotesFile = "notes.db";
inline constexpr std::string_view kResumeFile = "resume.db";
inline constexpr std::string_view kConversationsFile = "conversations.db";
inline constexpr std::string_view kUsageOutboxFile = "usage-outbox.db";

// ---- PRAGMAs run as name='value' right after opening ----
inline constexpr std::string_view kJournalModePragma = "journal_mode";
inline constexpr std::string_view kJournalModeWal = "WAL";
inline constexpr std::string_view kForeignKeysPragma = "foreign_keys";
inline constexpr std::string_view kForeignKeysOn = "ON";

// ---- "notes.db" ----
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

struct ColumnMigration {
  std::string_view column;
  std::string_view statement;
};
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

// ---- "resume.db" ----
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

// ---- "conversations.db" ----
inline constexpr std::string_view kConversationsSchema =
    "CREATE TABLE IF NOT EXISTS conversations (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    title TEXT NOT NULL,\n"
    "    type TEXT NOT NULL,\n"
    "    createdAt INTEGER NOT NULL,\n"
    "    updatedAt INTEGER NOT NULL,\n"
    "    totalTokens INTEGER NOT NULL DEFAULT 0,\n"
    "    noteIds TEXT,\n"
    "    tags TEXT,\n"
    "    pinned INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS conversation_messages (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    conversationId TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    type TEXT NOT NULL,\n"
    "    timestamp INTEGER NOT NULL,\n"
    "    tokensUsed INTEGER,\n"
    "    audioUrl TEXT,\n"
    "    imageUrl TEXT,\n"
    "    model TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_conversation_messages_conv ON conversation_messages(conversationId);";

// ---- "usage-outbox.db": synchronous FULL, default rollback journal ----
inline constexpr std::string_view kUsageOutboxSchema =
    "PRAGMA synchronous=FULL;\n"
    "CREATE TABLE IF NOT EXISTS listen_usage_outbox (\n"
    "    origin TEXT NOT NULL,\n"
    "    owner TEXT NOT NULL,\n"
    "    reservation TEXT NOT NULL,\n"
    "    model TEXT NOT NULL,\n"
    "    total INTEGER NOT NULL DEFAULT 0,\n"
    "    acknowledged INTEGER NOT NULL DEFAULT 0,\n"
    "    attempts INTEGER NOT NULL DEFAULT 0,\n"
    "    next_attempt INTEGER NOT NULL DEFAULT 0,\n"
    "    blocked INTEGER NOT NULL DEFAULT 0,\n"
    "    updated_at INTEGER NOT NULL,\n"
    "    PRIMARY KEY(origin, reservation)\n"
    ");";

// ---- Bootstrap ----
// Each opens its file in `data_dir` (creating the folder with its parents),
// sets its PRAGMAs, creates and migrates its schema and answers the handle,
// or the error text of the first failing step: the system's text for the
// folder, SQLite's text otherwise (for an open failure followed by ": " and
// the file's path). On failure the connection is closed.
Result<std::shared_ptr<NotesDb>> open_notes_db(const std::filesystem::path& data_dir);
Result<std::shared_ptr<ResumeDb>> open_resume_db(const std::filesystem::path& data_dir);
Result<std::shared_ptr<ConversationsDb>> open_conversations_db(const std::filesystem::path& data_dir);
Result<std::shared_ptr<UsageOutbox>> open_usage_outbox(const std::filesystem::path& data_dir);

struct Databases {
  std::shared_ptr<NotesDb> notes;
  std::shared_ptr<ResumeDb> resume;
  std::shared_ptr<ConversationsDb> conversations;
  std::shared_ptr<UsageOutbox> usage_outbox;
};

// The four files in order, each completely before the next; the first
// failure stops (the files after it are not touched).
Result<Databases> bootstrap_databases(const std::filesystem::path& data_dir);

// The same, registering each handle in `registry` as soon as its file is
// ready, before the next file is opened (the start-up form).
Result<void> bootstrap_databases(const std::filesystem::path& data_dir, StateRegistry& registry);

}  // namespace kiru::db
