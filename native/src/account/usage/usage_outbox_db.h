#pragma once
// "usage-outbox.db": the durable outbox of listening-token totals.

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/db/database_file.h"
#include "core/result.h"

namespace kiru::db {

// The shared handle, one type for the state registry. A failure (exception)
// while a caller holds it poisons it; later users then get kiru::kPoisonedLock.
struct UsageOutbox : Guarded<sqlite::Connection> {
  using Guarded<sqlite::Connection>::Guarded;
};

inline constexpr std::string_view kUsageOutboxFile = "usage-outbox.db";
// The newest schema of the file this build reads (see SchemaVersion).
inline constexpr SchemaVersion kUsageOutboxSchemaVersion = 0;

// Schema: synchronous FULL, default rollback journal.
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

// Opens the file in `data_dir` (creating the folder with its parents), sets
// its PRAGMAs, creates and migrates its schema and answers the handle, or the
// error text of the first failing step (see open_database_file).
Result<std::shared_ptr<UsageOutbox>> open_usage_outbox(const std::filesystem::path& data_dir);

}  // namespace kiru::db
