#pragma once
// The listen context summary: the résumé, the context documents and the
// user's description of the situation condensed by the backend into one
// text, stored as row 1 of `context_summary`. Prompts use it in place of the
// documents' text until a document changes (which deletes the row).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "core/result.h"
#include "library/documents/resume_db.h"
#include "library/documents/resume_documents.h"

namespace kiru::resume {

inline constexpr std::string_view kListenContextSummaryPath = "/api/listen/context/summarize";
// Establishing the connection is bounded; the summary itself may take long.
inline constexpr std::chrono::milliseconds kSummaryConnectLimit{15'000};
inline constexpr std::string_view kInvalidSummaryReply = "Invalid summary response: missing summary field";

// Whether the documents hold anything to summarise: a résumé that is not
// blank, or any attachment (its content is not looked at).
bool has_documents_to_summarize(const db::ResumeContextText& documents);

// {"description", "resumeText", "attachments": [{"fileName", "content"}]}:
// a blank description is null; the résumé's text as stored, null without a row.
Json summary_request_body(const std::optional<std::string>& description, const db::ResumeContextText& documents);

// The `summary` of a 2xx reply's JSON, untrimmed, when it is a string that is
// not blank; else kInvalidSummaryReply.
Result<std::string> summary_from_reply(const Json& reply);

// Upserts row 1 (the caller holds the lock).
Result<void> store_context_summary(db::sqlite::Connection& db, std::string_view summary, std::int64_t now_ms);

// Command `summarize_listen_context`: the summary, or null (the row deleted,
// nothing sent) when there is nothing to summarise. The lock is held only to
// read the documents and to write the row, never during the request.
boost::asio::awaitable<Result<Json>> summarize_listen_context(std::shared_ptr<db::ResumeDb> store, std::string token,
                                                              std::optional<std::string> description);

}  // namespace kiru::resume
