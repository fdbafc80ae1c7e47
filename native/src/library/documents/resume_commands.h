/*
 * Maps the command names a client sends to the functions that carry them out, with one row per
 * command giving its mode, its function and where each argument comes from. Rows for synchronous
 * commands mostly name the library function directly and work on the database handle for the
 * length of the call. Asynchronous rows go through small adapters that take the managed handle and
 * pass on a shared pointer, since a task can still need the database after the dispatching call
 * has returned.
 */
#pragma once
// The document commands' rows for the command table: uploads run as tasks
// (the reading may wait for transcriptions, and for the PDF engine on the
// blocking pool); listings, removals and the context blocks answer at once;
// the listen context summary runs as a task (its request holds no lock).

#include "core/commands/dispatch.h"
#include "library/documents/context_summary.h"
#include "library/documents/resume_db.h"
#include "library/documents/document_context.h"
#include "library/documents/resume_store.h"

namespace kiru::resume {

namespace handlers {
// The adapter is not a coroutine itself: it builds the inner task and returns it unawaited. That
// works because the inner function takes every parameter by value, so the path, token, executor
// and database share move into the task's own frame and nothing points back at this call's
// parameters.
inline boost::asio::awaitable<Result<Json>> upload_resume(commands::Managed<db::ResumeDb> store, std::string path,
                                                          std::optional<std::string> token,
                                                          boost::asio::any_io_executor blocking) {
  return resume::upload_resume(store.shared(), std::move(path), std::move(token), std::move(blocking));
}
inline boost::asio::awaitable<Result<Json>> upload_attachment(commands::Managed<db::ResumeDb> store,
                                                              std::string path, std::optional<std::string> token,
                                                              boost::asio::any_io_executor blocking) {
  return resume::upload_context_attachment(store.shared(), std::move(path), std::move(token), std::move(blocking));
}
inline boost::asio::awaitable<Result<Json>> summarize_listen_context(commands::Managed<db::ResumeDb> store,
                                                                   std::string token,
                                                                   std::optional<std::string> description) {
  return resume::summarize_listen_context(store.shared(), std::move(token), std::move(description));
}
// A plain reference is enough here, unlike in the upload adapters, because the removal is finished
// before the call returns.
inline Result<Json> clear_attachment(db::ResumeDb& store, std::int64_t id) {
  return resume::clear_context_attachment(store, id);
}
}  // namespace handlers

constexpr auto resume_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  using Store = db::ResumeDb;
  // Argument sources are listed in the order of the function's parameters, so the two must change
  // together. For upload_resume, the state fills `store`, "filePath" fills `path`, "token" fills
  // `token` and the blocking pool fills `blocking`. The quoted names are the keys callers send and
  // need not match the C++ names: "attachmentId" arrives as `id`.
  return commands::rows(
      command<"upload_resume", Async>(handlers::upload_resume, state<Store>("state"), arg<std::string>("filePath"),
                                      arg<std::optional<std::string>>("token"), commands::blocking_pool()),
      command<"get_resume_status", Sync>(get_resume_status, state<Store>("state")),
      command<"get_resume_context", Sync>(get_resume_context, state<Store>("state")),
      command<"get_ask_document_context", Sync>(get_ask_document_context, state<Store>("state"),
                                                arg<commands::Size>("maxCharacters")),
      command<"clear_resume", Sync>(clear_resume, state<Store>("state")),
      command<"upload_context_attachment", Async>(handlers::upload_attachment, state<Store>("state"),
                                                  arg<std::string>("filePath"),
                                                  arg<std::optional<std::string>>("token"), commands::blocking_pool()),
      command<"get_context_attachments", Sync>(get_context_attachments, state<Store>("state")),
      command<"clear_context_attachment", Sync>(handlers::clear_attachment, state<Store>("state"),
                                                arg<std::int64_t>("attachmentId")),
      command<"summarize_listen_context", Async>(handlers::summarize_listen_context, state<Store>("state"),
                                                 arg<std::string>("token"),
                                                 arg<std::optional<std::string>>("description")));
}

}  // namespace kiru::resume
