/*
 * Reads the stored résumé text and then the attachments, in id order, into one plain structure;
 * the first database error ends the load and no partial result is returned.
 */
#include "library/documents/resume_documents.h"

namespace kiru::db {

Result<ResumeContextText> load_resume_context_text(sqlite::Connection& db) {
  ResumeContextText out;
  {
    // The inner scope finishes this statement before the attachment query is prepared.
    auto statement = db.prepare(kResumeContentQuery);
    if (!statement) return Error{statement.error()};
    auto row = statement->step();
    if (!row) return Error{row.error()};
    // No row is not an error: `resume` stays empty, which differs from a stored empty text.
    if (*row) {
      auto content = statement->get_text(0);
      if (!content) return Error{content.error()};
      out.resume = std::move(*content);
    }
  }
  auto statement = db.prepare(kAttachmentContentsQuery);
  if (!statement) return Error{statement.error()};
  for (;;) {
    auto row = statement->step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    auto file_name = statement->get_text(0);
    if (!file_name) return Error{file_name.error()};
    auto content = statement->get_text(1);
    if (!content) return Error{content.error()};
    out.attachments.push_back({std::move(*file_name), std::move(*content)});
  }
  return out;
}

}  // namespace kiru::db
