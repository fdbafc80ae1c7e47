#include "library/documents/document_context.h"

#include <fmt/format.h>

#include "library/notes/notes_maintenance.h"
#include "core/encoding/text.h"

namespace kiru::resume {
namespace {

using db::sqlite::Connection;

constexpr std::string_view kSelectSummary = "SELECT content FROM context_summary WHERE id = 1";

// The stored summary when it has text; any failure counts as none.
std::optional<std::string> stored_summary(Connection& db) {
  auto statement = db.prepare(kSelectSummary);
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  auto content = statement->get_text(0);
  if (!content || text::is_blank(*content)) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::optional<std::string> join_document_sections(const db::ResumeContextText& documents) {
  std::string out;
  bool any = false;
  const auto section = [&](std::string_view header, std::string_view body) {
    if (any) out += commands::kSectionSeparator;
    out += header;
    out += body;
    any = true;
  };
  if (documents.resume) section(commands::kResumeSectionHeader, *documents.resume);
  for (const auto& attachment : documents.attachments)
    section(fmt::format(fmt::runtime(commands::kAttachmentSectionHeader), attachment.file_name), attachment.content);
  if (!any) return std::nullopt;
  return std::string(text::truncate_chars(out, kDocumentContextMaxCharacters));
}

std::optional<std::string> build_document_context(db::ResumeDb& store) {
  auto built = store.with([](Connection& db) -> std::optional<std::string> {
    if (auto summary = stored_summary(db)) return summary;
    auto documents = db::load_resume_context_text(db);
    if (!documents) return std::nullopt;
    return join_document_sections(*documents);
  });
  if (!built) return std::nullopt;
  return std::move(*built);
}

nlohmann::ordered_json get_resume_context(db::ResumeDb& store) {
  auto text = build_document_context(store);
  if (!text) return nullptr;
  return std::move(*text);
}

}  // namespace kiru::resume
