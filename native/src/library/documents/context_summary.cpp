/*
 * Condenses the stored documents into one summary through a backend request and keeps the result
 * as a single database row. The command reads the documents under the lock, releases it for the
 * request, then takes it again to write. Each failing step ends the coroutine with its own error,
 * so the earlier row stays untouched unless a checked summary has arrived. The request body, the
 * reply check and the write are separate functions that the command chains.
 */
#include "library/documents/context_summary.h"

#include <boost/asio/use_awaitable.hpp>

#include "core/encoding/text.h"
#include "core/time/unix_time.h"
#include "library/documents/resume_store.h"
#include "net/error_text.h"
#include "net/http_client.h"
#include "net/json_body.h"

namespace kiru::resume {

namespace asio = boost::asio;
using db::sqlite::Connection;

namespace {

// The fixed id 1 makes every later write hit the conflict branch, so the table keeps one summary
// that is replaced in place.
constexpr std::string_view kUpsertSummary =
    "INSERT INTO context_summary (id, content, updatedAt) VALUES (1, ?1, ?2) "
    "ON CONFLICT(id) DO UPDATE SET content = excluded.content, updatedAt = excluded.updatedAt";

bool blank(std::string_view text) { return text::trim(text).empty(); }

}  // namespace

// A résumé of only white space does not count, but an attachment with empty content does, so that
// case still sends a request.
bool has_documents_to_summarize(const db::ResumeContextText& documents) {
  return (documents.resume && !blank(*documents.resume)) || !documents.attachments.empty();
}

Json summary_request_body(const std::optional<std::string>& description, const db::ResumeContextText& documents) {
  Json body = Json::object();
  // The blank test trims, but the text sent is the original: "  sales call " goes out with its
  // spaces, while "   " becomes null.
  body["description"] = description && !blank(*description) ? Json(*description) : Json(nullptr);
  body["resumeText"] = documents.resume ? Json(*documents.resume) : Json(nullptr);
  Json attachments = Json::array();
  for (const auto& attachment : documents.attachments) {
    Json item = Json::object();
    item["fileName"] = attachment.file_name;
    item["content"] = attachment.content;
    attachments.push_back(std::move(item));
  }
  body["attachments"] = std::move(attachments);
  return body;
}

Result<std::string> summary_from_reply(const Json& reply) {
  // The type is checked before the lookup, so an array or a bare string gets the same error as an
  // absent field.
  if (!reply.is_object()) return error(std::string(kInvalidSummaryReply));
  const auto found = reply.find("summary");
  if (found == reply.end() || !found->is_string()) return error(std::string(kInvalidSummaryReply));
  auto summary = found->get<std::string>();
  if (blank(summary)) return error(std::string(kInvalidSummaryReply));
  return summary;
}

Result<void> store_context_summary(Connection& db, std::string_view summary, std::int64_t now_ms) {
  auto done = db.execute(kUpsertSummary, std::string(summary), now_ms);
  if (!done) return Error{done.error()};
  return {};
}

asio::awaitable<Result<Json>> summarize_listen_context(std::shared_ptr<db::ResumeDb> store, std::string token,
                                                       std::optional<std::string> description) {
  auto documents = store->with([](Connection& db) { return db::load_resume_context_text(db); });
  if (!documents) co_return Error{documents.error()};

  if (!has_documents_to_summarize(*documents)) {
    // With nothing left to summarise, an older summary would describe documents that are gone, so
    // the row is cleared before answering null.
    auto cleared = store->with([](Connection& db) { return clear_context_summary(db); });
    if (!cleared) co_return Error{cleared.error()};
    co_return Json(nullptr);
  }

  auto request = backend::Request::to_backend("POST", kListenContextSummaryPath)
                     .bearer(token)
                     .json(summary_request_body(description, *documents))
                     .connect_limit(kSummaryConnectLimit);
  auto response = co_await backend::async_send(std::move(request), asio::use_awaitable);
  if (!response) co_return Error{response.error()};
  // A non-2xx status is turned into an error here, before its body could be taken for a summary.
  if (!response->success()) co_return error(backend::parse_error_body(*response));
  auto reply = backend::decode_json_body(response->body);
  if (!reply) co_return Error{reply.error()};
  auto summary = summary_from_reply(*reply);
  if (!summary) co_return Error{summary.error()};

  const auto now = unix_time::now_millis();
  // A failed clock reading does not discard the finished summary; it is stored with updatedAt 0.
  const std::int64_t now_ms = now ? *now : 0;
  // Capturing by reference works because the callback's result is needed before the coroutine goes
  // on; the summary is moved out only after the write.
  auto stored = store->with([&](Connection& db) { return store_context_summary(db, *summary, now_ms); });
  if (!stored) co_return Error{stored.error()};
  co_return Json(std::move(*summary));
}

}  // namespace kiru::resume
