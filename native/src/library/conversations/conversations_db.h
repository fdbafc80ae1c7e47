#pragma once
// "conversations.db": the conversation history and its messages.

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/db/database_file.h"
#include "core/result.h"

namespace kiru::db {

// The shared handle, one type for the state registry. A failure (exception)
// while a caller holds it poisons it; later users then get kiru::kPoisonedLock.
struct ConversationsDb : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
};

inline constexpr std::string_view kConversationsFile = "conversations.db";
// The newest schema of the file this build reads (see SchemaVersion).
inline constexpr SchemaVersion kConversationsSchemaVersion = 0;

// Schema.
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

// Opens the file in `data_dir` (creating the folder with its parents), sets
// its PRAGMAs, creates and migrates its schema and answers the handle, or the
// error text of the first failing step (see open_database_file).
Result<std::shared_ptr<ConversationsDb>> open_conversations_db(const std::filesystem::path& data_dir);

}  // namespace kiru::db
