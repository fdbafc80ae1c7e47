/*
 * Supplies the setup callback for the shared database opener: journal mode and foreign keys first,
 * then the schema.
 */
#include "library/conversations/conversations_db.h"

namespace kiru::db {
namespace {

Result<void> prepare_conversations(sqlite::Connection& db) {
  if (auto r = db.pragma_update(kJournalModePragma, kJournalModeWal); !r) return r;
  // SQLite enforces foreign keys per connection; without this, deleting a conversation would leave
  // its messages behind.
  if (auto r = db.pragma_update(kForeignKeysPragma, kForeignKeysOn); !r) return r;
  return db.exec(kConversationsSchema);
}

}  // namespace

Result<std::shared_ptr<ConversationsDb>> open_conversations_db(const std::filesystem::path& data_dir) {
  return open_database_handle<ConversationsDb>(data_dir, kConversationsFile, kConversationsSchemaVersion, prepare_conversations);
}

}  // namespace kiru::db
