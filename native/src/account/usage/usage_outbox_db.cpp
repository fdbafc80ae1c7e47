/*
 * Opens the outbox through the shared database opener, passing the table's schema as a step run on
 * the connection.
 */
#include "account/usage/usage_outbox_db.h"

namespace kiru::db {

Result<std::shared_ptr<UsageOutbox>> open_usage_outbox(const std::filesystem::path& data_dir) {
  return open_database_handle<UsageOutbox>(data_dir, kUsageOutboxFile, kUsageOutboxSchemaVersion,
                                           [](sqlite::Connection& db) { return db.exec(kUsageOutboxSchema); });
}

}  // namespace kiru::db
