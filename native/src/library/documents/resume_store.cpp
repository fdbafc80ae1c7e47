/*
 * Stores, lists and removes the résumé and the context attachments. An upload first awaits the
 * text extraction, then takes the database lock and writes the document inside one transaction;
 * removals use the same transaction helper, while listings only take the lock. The store functions
 * neither lock nor open a transaction themselves, so they depend on their caller for both. Each
 * change drops the context summary before the commit, because a summary of the earlier documents
 * would no longer match.
 */
#include "library/documents/resume_store.h"

#include <utility>

#include "core/encoding/base64.h"

namespace kiru::resume {

namespace asio = boost::asio;

namespace {

using db::sqlite::Connection;

// The fixed id makes this a replace: the first upload inserts row 1 and the next overwrites all
// four other columns of that row. A new document without a thumbnail therefore also clears the old
// one's picture.
constexpr std::string_view kUpsertResume =
    "INSERT INTO resume (id, fileName, content, updatedAt, thumbnail) VALUES (1, ?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET fileName = excluded.fileName, content = excluded.content, "
    "updatedAt = excluded.updatedAt, thumbnail = excluded.thumbnail";
// No id is given, so SQLite assigns one, and uploading the same file twice makes two attachments.
constexpr std::string_view kInsertAttachment =
    "INSERT INTO context_attachments (fileName, content, updatedAt, thumbnail) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDeleteSummary = "DELETE FROM context_summary WHERE id = 1";
// The document's text is left out of both status queries, so a listing doesn't load it.
constexpr std::string_view kSelectResumeStatus = "SELECT fileName, updatedAt, thumbnail FROM resume WHERE id = 1";
constexpr std::string_view kSelectAttachments =
    "SELECT id, fileName, updatedAt, thumbnail FROM context_attachments ORDER BY id ASC";
constexpr std::string_view kDeleteResume = "DELETE FROM resume WHERE id = 1";
constexpr std::string_view kDeleteAttachment = "DELETE FROM context_attachments WHERE id = ?1";

// Shared by the upload and the status query, so both answer the same shape. The JSON type keeps
// insertion order, so the order of these assignments is the order of the keys in the output.
Json resume_status(std::string file_name, std::int64_t updated_at,
                   const std::optional<std::vector<std::uint8_t>>& thumbnail) {
  Json out = Json::object();
  out["fileName"] = std::move(file_name);
  out["updatedAt"] = updated_at;
  out["thumbnail"] = thumbnail_data_url(thumbnail);
  return out;
}

Json context_attachment(std::int64_t id, std::string file_name, std::int64_t updated_at,
                        const std::optional<std::vector<std::uint8_t>>& thumbnail) {
  Json out = Json::object();
  out["id"] = id;
  out["fileName"] = std::move(file_name);
  out["updatedAt"] = updated_at;
  out["thumbnail"] = thumbnail_data_url(thumbnail);
  return out;
}

// Serves both insert statements, which must keep the same numbering: ?1 name, ?2 text, ?3 time, ?4
// thumbnail. The first three are bound together; the fourth is bound apart because it is either a
// blob or NULL.
Result<void> bind_document(db::sqlite::Statement& statement, const ExtractedDocument& document) {
  if (auto b = statement.bind_all(document.file_name, document.content, document.updated_at); !b) return b;
  if (document.thumbnail) return statement.bind_blob(4, *document.thumbnail);
  return statement.bind(4, nullptr);
}

// One change and the summary's removal as one transaction: a failure in
// either leaves the row and the summary as they were.
template <class Change>
auto in_one_transaction(Connection& db, Change change) -> decltype(change()) {
  // Immediate takes SQLite's write lock at the start, so a conflict with another writer shows up
  // here, before the change has run.
  auto transaction = db::sqlite::Transaction::begin(db, db::sqlite::Transaction::Kind::Immediate);
  if (!transaction) return Error{transaction.error()};
  auto changed = change();
  // Returning before the commit abandons the transaction, which is what undoes a change that
  // failed halfway.
  if (!changed) return changed;
  if (auto committed = transaction->commit(); !committed) return Error{committed.error()};
  // The answer was built before the commit but is handed out only once the commit has succeeded.
  return changed;
}

// Reads the document without the lock, then stores it under one hold.
template <class Store>
asio::awaitable<Result<Json>> upload(std::shared_ptr<db::ResumeDb> store, std::string file_path,
                                     std::optional<std::string> token, asio::any_io_executor blocking, Store write) {
  // The call is its own statement: its argument temporaries are gone
  // before the task is awaited.
  auto reading = extract_document_text(std::filesystem::path(std::move(file_path)), std::move(token),
                                       std::move(blocking));
  // Extraction can take long, and no lock is held across this wait, so other commands can use the
  // database meanwhile.
  auto document = co_await std::move(reading);
  if (!document) co_return error(document.error());
  // The lock covers everything from begin to commit. The connection is shared and SQLite does not
  // nest transactions, so a second change must not begin in between. Nothing suspends inside these
  // lambdas, so their references into the coroutine's frame stay valid.
  co_return store->with([&](Connection& db) { return in_one_transaction(db, [&] { return write(db, *document); }); });
}

}  // namespace

Json thumbnail_data_url(const std::optional<std::vector<std::uint8_t>>& png) {
  if (!png) return Json(nullptr);
  return Json(encoding::data_url("image/png", *png));
}

// Deleting when no summary is stored matches no row and still succeeds, so callers need not check
// first.
Result<void> clear_context_summary(Connection& db) {
  if (auto deleted = db.execute(kDeleteSummary); !deleted) return Error{deleted.error()};
  return {};
}

Result<Json> store_resume(Connection& db, const ExtractedDocument& document) {
  auto statement = db.prepare(kUpsertResume);
  if (!statement) return Error{statement.error()};
  if (auto bound = bind_document(*statement, document); !bound) return Error{bound.error()};
  if (auto done = statement->run(); !done) return Error{done.error()};
  // An error here fails the whole store, and the caller's transaction then drops the row written
  // just above.
  if (auto cleared = clear_context_summary(db); !cleared) return Error{cleared.error()};
  return resume_status(document.file_name, document.updated_at, document.thumbnail);
}

Result<Json> store_context_attachment(Connection& db, const ExtractedDocument& document) {
  auto statement = db.prepare(kInsertAttachment);
  if (!statement) return Error{statement.error()};
  if (auto bound = bind_document(*statement, document); !bound) return Error{bound.error()};
  if (auto done = statement->run(); !done) return Error{done.error()};
  if (auto cleared = clear_context_summary(db); !cleared) return Error{cleared.error()};
  // A DELETE leaves the last inserted row id as it was.
  return context_attachment(db.last_insert_rowid(), document.file_name, document.updated_at, document.thumbnail);
}

asio::awaitable<Result<Json>> upload_resume(std::shared_ptr<db::ResumeDb> store, std::string file_path,
                                            std::optional<std::string> token, asio::any_io_executor blocking) {
  // As in `upload`, the task is made in its own statement and awaited in the next. The lambda
  // picks which store function runs under the lock.
  auto task = upload(std::move(store), std::move(file_path), std::move(token), std::move(blocking),
                     [](Connection& db, const ExtractedDocument& d) { return store_resume(db, d); });
  co_return co_await std::move(task);
}

asio::awaitable<Result<Json>> upload_context_attachment(std::shared_ptr<db::ResumeDb> store, std::string file_path,
                                                        std::optional<std::string> token,
                                                        asio::any_io_executor blocking) {
  auto task = upload(std::move(store), std::move(file_path), std::move(token), std::move(blocking),
                     [](Connection& db, const ExtractedDocument& d) { return store_context_attachment(db, d); });
  co_return co_await std::move(task);
}

Result<Json> get_resume_status(db::ResumeDb& store) {
  return store.with([](Connection& db) -> Result<Json> {
    auto statement = db.prepare(kSelectResumeStatus);
    if (!statement) return Error{statement.error()};
    auto row = statement->step();
    if (!row) return Error{row.error()};
    // With no résumé stored the command succeeds with JSON null, so callers can tell that from a
    // database error.
    if (!*row) return Json(nullptr);
    auto file_name = statement->get_text(0);
    if (!file_name) return Error{file_name.error()};
    auto updated_at = statement->get_int64(1);
    if (!updated_at) return Error{updated_at.error()};
    // Two levels are checked: the outer result fails on a read error, while an empty inner
    // optional is a NULL column and becomes a null thumbnail in the answer.
    auto thumbnail = statement->get_optional_blob(2);
    if (!thumbnail) return Error{thumbnail.error()};
    return resume_status(std::move(*file_name), *updated_at, *thumbnail);
  });
}

Result<Json> get_context_attachments(db::ResumeDb& store) {
  return store.with([](Connection& db) -> Result<Json> {
    auto statement = db.prepare(kSelectAttachments);
    if (!statement) return Error{statement.error()};
    // Starting from an array makes an empty table answer [] and not null. An error on a later row
    // discards the entries gathered so far.
    Json out = Json::array();
    for (;;) {
      auto row = statement->step();
      if (!row) return Error{row.error()};
      if (!*row) break;
      auto id = statement->get_int64(0);
      if (!id) return Error{id.error()};
      auto file_name = statement->get_text(1);
      if (!file_name) return Error{file_name.error()};
      auto updated_at = statement->get_int64(2);
      if (!updated_at) return Error{updated_at.error()};
      auto thumbnail = statement->get_optional_blob(3);
      if (!thumbnail) return Error{thumbnail.error()};
      out.push_back(context_attachment(*id, std::move(*file_name), *updated_at, *thumbnail));
    }
    return out;
  });
}

Result<Json> clear_resume(db::ResumeDb& store) {
  return store.with([](Connection& db) {
    // The result type is spelled out because the returns differ, Error or Json, and the helper
    // takes its own return type from this lambda. Clearing when there is no résumé also succeeds
    // with null.
    return in_one_transaction(db, [&]() -> Result<Json> {
      if (auto deleted = db.execute(kDeleteResume); !deleted) return Error{deleted.error()};
      if (auto cleared = clear_context_summary(db); !cleared) return Error{cleared.error()};
      return Json(nullptr);
    });
  });
}

Result<Json> clear_context_attachment(db::ResumeDb& store, std::int64_t attachment_id) {
  return store.with([attachment_id](Connection& db) {
    return in_one_transaction(db, [&]() -> Result<Json> {
      if (auto deleted = db.execute(kDeleteAttachment, attachment_id); !deleted) return Error{deleted.error()};
      if (auto cleared = clear_context_summary(db); !cleared) return Error{cleared.error()};
      return Json(nullptr);
    });
  });
}

}  // namespace kiru::resume
