#pragma once
// The résumé (row 1 of `resume`) and the context attachments of "resume.db":
// uploads, listings and removals. Every change also deletes the stored
// context summary, so prompts go back to the documents' own text until a
// new summary is made. Documents are read before the database lock is
// taken; each change and the summary's removal are one transaction.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "library/documents/resume_db.h"
#include "core/result.h"
#include "library/documents/extraction.h"

namespace kiru::resume {

using Json = nlohmann::ordered_json;

// "data:image/png;base64,…" of the PNG bytes; null without bytes.
Json thumbnail_data_url(const std::optional<std::vector<std::uint8_t>>& png);

// Deletes the context summary on a connection whose lock the caller holds.
Result<void> clear_context_summary(db::sqlite::Connection& db);

// Stores an extracted document (the caller holds the lock and, for one
// transaction with the summary's removal, opens it) and answers its record.
Result<Json> store_resume(db::sqlite::Connection& db, const ExtractedDocument& document);
Result<Json> store_context_attachment(db::sqlite::Connection& db, const ExtractedDocument& document);

// ---- Commands ----
// ResumeStatus {fileName, updatedAt, thumbnail}; ContextAttachment {id, fileName, updatedAt, thumbnail}.
// The uploads read the document first (the PDF engine is called on
// `blocking`), then store it under one hold of the lock.
boost::asio::awaitable<Result<Json>> upload_resume(std::shared_ptr<db::ResumeDb> store, std::string file_path,
                                                   std::optional<std::string> token,
                                                   boost::asio::any_io_executor blocking);
Result<Json> get_resume_status(db::ResumeDb& store);
Result<Json> clear_resume(db::ResumeDb& store);
boost::asio::awaitable<Result<Json>> upload_context_attachment(std::shared_ptr<db::ResumeDb> store,
                                                               std::string file_path,
                                                               std::optional<std::string> token,
                                                               boost::asio::any_io_executor blocking);
Result<Json> get_context_attachments(db::ResumeDb& store);
// An unknown id succeeds and still deletes the summary.
Result<Json> clear_context_attachment(db::ResumeDb& store, std::int64_t attachment_id);

}  // namespace kiru::resume
