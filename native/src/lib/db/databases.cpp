/*
 * Opens the four database files and brings each to its current schema before anyone can use it.
 * Every open function passes its own preparation steps to one shared path, which creates the
 * folder, opens the connection, runs the steps and only then wraps the connection in its locked
 * handle. The bootstrap runs these in a fixed order and hands each finished handle to a callback,
 * which either fills a struct or registers it. The first error ends the whole chain and travels up
 * unchanged.
 */
#include "lib/db/databases.h"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace kiru::db {
namespace {

using sqlite::Connection;
using Steps = std::function<Result<void>(Connection&)>;

// The column names of a table, in table order.
Result<std::vector<std::string>> column_names(Connection& db, std::string_view table_info) {
  auto statement = db.prepare(table_info);
  if (!statement) return Error{statement.error()};
  std::vector<std::string> names;
  for (;;) {
    auto row = statement->step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    // In a table_info row, column 0 is the position and column 1 the name.
    auto name = statement->get_text(1);
    if (!name) return Error{name.error()};
    names.push_back(std::move(*name));
  }
  return names;
}

Result<void> add_missing_columns(Connection& db, std::string_view table_info,
                                 const ColumnMigration* first, const ColumnMigration* last) {
  auto names = column_names(db, table_info);
  if (!names) return Error{names.error()};
  for (const auto* migration = first; migration != last; ++migration) {
    // SQLite refuses to add a column that already exists, so this check is what lets the
    // migrations run at every start.
    if (std::find(names->begin(), names->end(), migration->column) != names->end()) continue;
    if (auto added = db.exec(migration->statement); !added) return added;
  }
  return {};
}

// The order matters: the table must exist before its columns can be read. A new file also gets the
// later columns through the migrations, as the base schema lacks them. The repair runs last, on
// the finished table.
Result<void> prepare_notes(Connection& db) {
  if (auto r = db.pragma_update(kJournalModePragma, kJournalModeWal); !r) return r;
  if (auto r = db.exec(kNotesSchema); !r) return r;
  if (auto r = add_missing_columns(db, kNotesTableInfo, kNotesMigrations.begin(), kNotesMigrations.end()); !r)
    return r;
  if (auto r = db.exec(kFoldersSchema); !r) return r;
  return db.exec(kRepairInterruptedNotes);
}

Result<void> prepare_resume(Connection& db) {
  if (auto r = db.pragma_update(kJournalModePragma, kJournalModeWal); !r) return r;
  if (auto r = db.exec(kResumeSchema); !r) return r;
  // Passes the single migration as a range of one element; the end pointer is never dereferenced.
  if (auto r = add_missing_columns(db, kResumeTableInfo, &kResumeThumbnailMigration, &kResumeThumbnailMigration + 1);
      !r)
    return r;
  return db.exec(kContextSchema);
}

Result<void> prepare_conversations(Connection& db) {
  if (auto r = db.pragma_update(kJournalModePragma, kJournalModeWal); !r) return r;
  // SQLite keeps this setting per connection, not in the file, so it must be set at each open;
  // without it, ON DELETE CASCADE on the messages would not take effect.
  if (auto r = db.pragma_update(kForeignKeysPragma, kForeignKeysOn); !r) return r;
  return db.exec(kConversationsSchema);
}

// Sets no WAL mode, unlike the other three; the synchronous setting is part of the schema text.
Result<void> prepare_usage_outbox(Connection& db) { return db.exec(kUsageOutboxSchema); }

// Folder, open, PRAGMAs and schema of one file. A connection that fails a
// step is closed when it goes out of scope here.
Result<Connection> prepare_file(const std::filesystem::path& data_dir, std::string_view file_name,
                                const Steps& steps) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return error(ec.message());
  auto db = Connection::open(data_dir / file_name);
  if (!db) return Error{db.error()};
  if (auto prepared = steps(*db); !prepared) return Error{prepared.error()};
  return std::move(*db);
}

// The handle is created only from a fully prepared connection, so no caller can lock one whose
// schema is incomplete.
template <class Handle>
Result<std::shared_ptr<Handle>> open_handle(const std::filesystem::path& data_dir, std::string_view file_name,
                                            const Steps& steps) {
  auto db = prepare_file(data_dir, file_name, steps);
  if (!db) return Error{db.error()};
  return std::make_shared<Handle>(std::move(*db));
}

}  // namespace

Result<std::shared_ptr<NotesDb>> open_notes_db(const std::filesystem::path& data_dir) {
  return open_handle<NotesDb>(data_dir, kNotesFile, prepare_notes);
}

Result<std::shared_ptr<ResumeDb>> open_resume_db(const std::filesystem::path& data_dir) {
  return open_handle<ResumeDb>(data_dir, kResumeFile, prepare_resume);
}

Result<std::shared_ptr<ConversationsDb>> open_conversations_db(const std::filesystem::path& data_dir) {
  return open_handle<ConversationsDb>(data_dir, kConversationsFile, prepare_conversations);
}

Result<std::shared_ptr<UsageOutbox>> open_usage_outbox(const std::filesystem::path& data_dir) {
  return open_handle<UsageOutbox>(data_dir, kUsageOutboxFile, prepare_usage_outbox);
}

namespace {

// One ordered pass over the four files; `ready` takes each handle before the
// next file is opened.
template <class Ready>
Result<void> bootstrap(const std::filesystem::path& data_dir, Ready&& ready) {
  auto notes = open_notes_db(data_dir);
  if (!notes) return Error{notes.error()};
  // Handles passed on here stay with the receiver even if a later file fails; nothing in this
  // function takes them back.
  ready(std::move(*notes));
  auto resume = open_resume_db(data_dir);
  if (!resume) return Error{resume.error()};
  ready(std::move(*resume));
  auto conversations = open_conversations_db(data_dir);
  if (!conversations) return Error{conversations.error()};
  ready(std::move(*conversations));
  auto outbox = open_usage_outbox(data_dir);
  if (!outbox) return Error{outbox.error()};
  ready(std::move(*outbox));
  return {};
}

}  // namespace

Result<Databases> bootstrap_databases(const std::filesystem::path& data_dir) {
  Databases out;
  // Each handle has its own type, so the type alone selects the field at compile time, and exactly
  // one of the four assignments is compiled per call.
  auto done = bootstrap(data_dir, [&out]<class Handle>(std::shared_ptr<Handle> handle) {
    if constexpr (std::is_same_v<Handle, NotesDb>) out.notes = std::move(handle);
    if constexpr (std::is_same_v<Handle, ResumeDb>) out.resume = std::move(handle);
    if constexpr (std::is_same_v<Handle, ConversationsDb>) out.conversations = std::move(handle);
    if constexpr (std::is_same_v<Handle, UsageOutbox>) out.usage_outbox = std::move(handle);
  });
  // On failure the partly filled struct is dropped, releasing the handles it had received.
  if (!done) return Error{done.error()};
  return out;
}

// Here a failure leaves the handles of the earlier files registered.
Result<void> bootstrap_databases(const std::filesystem::path& data_dir, StateRegistry& registry) {
  return bootstrap(data_dir, [&registry]<class Handle>(std::shared_ptr<Handle> handle) {
    registry.manage(std::move(handle));
  });
}

}  // namespace kiru::db
