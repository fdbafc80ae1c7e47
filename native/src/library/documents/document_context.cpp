/*
 * Builds prompt text from the stored documents in two ways. The listening path prefers a stored
 * summary and otherwise joins all documents and cuts the end off. The Ask path ignores the summary
 * and shares a character budget among the documents, so a long one cannot crowd out those after
 * it. The listening path turns failures into no text, while the Ask command passes them on as
 * errors.
 */
#include "library/documents/document_context.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/encoding/text.h"
#include "core/json.h"

namespace kiru::resume {
namespace {

using db::sqlite::Connection;

constexpr std::string_view kSelectSummary = "SELECT content FROM context_summary WHERE id = 1";

// The stored summary when it has text; any failure counts as none.
std::optional<std::string> stored_summary(Connection& db) {
  auto statement = db.prepare(kSelectSummary);
  if (!statement) return std::nullopt;
  auto row = statement->step();
  // Two cases end here: the step failed, or it succeeded and found no row.
  if (!row || !*row) return std::nullopt;
  auto content = statement->get_text(0);
  if (!content || text::is_blank(*content)) return std::nullopt;
  return std::move(*content);
}

// The body is a view into the caller's documents, which must outlive the section; the header is
// owned because attachment headers are formatted on the spot.
struct Section {
  std::string header;
  std::string_view body;
  std::size_t need = 0;       // characters of the body
  std::size_t allowance = 0;  // characters of it that fit
};

}  // namespace

std::optional<std::string> join_document_sections(const db::ResumeContextText& documents) {
  std::string out;
  bool any = false;
  const auto section = [&](std::string_view header, std::string_view body) {
    if (any) out += kSectionSeparator;
    out += header;
    out += body;
    any = true;
  };
  if (documents.resume) section(kResumeSectionHeader, *documents.resume);
  for (const auto& attachment : documents.attachments)
    section(fmt::format(fmt::runtime(kAttachmentSectionHeader), attachment.file_name), attachment.content);
  if (!any) return std::nullopt;
  // The cut counts headers and separators too and falls at the end, so later attachments are the
  // first to lose text.
  return std::string(text::truncate_chars(out, kDocumentContextMaxCharacters));
}

std::optional<std::string> build_document_context(db::ResumeDb& store) {
  auto built = store.with([](Connection& db) -> std::optional<std::string> {
    // A summary is returned whole; the character limit applies only to joined documents. Both
    // reads happen under one hold of the lock.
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

std::optional<std::string> build_ask_document_context(const db::ResumeContextText& documents,
                                                      std::uint64_t max_characters) {
  // The minimum is taken in 64 bits before narrowing, so a huge request cannot wrap to a small cap
  // where size_t is 32 bits.
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(max_characters, kAskContextMaxCharacters));

  std::vector<Section> sections;
  if (documents.resume && !is_blank(*documents.resume))
    sections.push_back({std::string(kResumeSectionHeader), *documents.resume});
  // Iterating by reference matters: the sections keep views of the content, which would dangle if
  // taken from a loop copy.
  for (const auto& attachment : documents.attachments) {
    if (is_blank(attachment.content)) continue;
    sections.push_back({fmt::format(fmt::runtime(kAttachmentSectionHeader), attachment.file_name), attachment.content});
  }
  if (sections.empty()) return std::nullopt;

  // Subtracting 1 cannot underflow, since the empty case has already returned.
  std::size_t overhead = count_chars(kSectionSeparator) * (sections.size() - 1);
  for (auto& section : sections) {
    overhead += count_chars(section.header);
    section.need = count_chars(section.body);
  }

  // Equal shares to the sections that still want more; what a short body
  // leaves goes to the others in the next round.
  if (cap > overhead) {
    std::size_t budget = cap - overhead;
    while (budget > 0) {
      const auto wanting = static_cast<std::size_t>(
          std::count_if(sections.begin(), sections.end(), [](const Section& s) { return s.allowance < s.need; }));
      if (wanting == 0) break;
      // With a budget of 100 and needs of 10 and 200, round one offers 50 each and hands out 10
      // and 50; round two gives the remaining 40 to the second, ending at 10 and 90. The floor of
      // 1 keeps the loop moving when fewer characters remain than sections want.
      const std::size_t share = std::max<std::size_t>(budget / wanting, 1);
      for (auto& section : sections) {
        // Including the budget in the minimum stops the subtraction below from underflowing: with
        // 2 characters left for three sections, the third gets 0.
        const std::size_t give = std::min({share, section.need - section.allowance, budget});
        section.allowance += give;
        budget -= give;
      }
    }
  }

  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += kSectionSeparator;
    out += sections[i].header;
    // A section whose allowance is 0 still contributes its header.
    out += truncate_chars(sections[i].body, sections[i].allowance);
  }
  return out;
}

Result<Json> get_ask_document_context(db::ResumeDb& resume, std::uint64_t max_characters) {
  return resume.with([max_characters](Connection& db) -> Result<Json> {
    auto documents = db::load_resume_context_text(db);
    if (!documents) return Error{documents.error()};
    auto text = build_ask_document_context(*documents, max_characters);
    if (!text) return Json(nullptr);
    return Json(std::move(*text));
  });
}

}  // namespace kiru::resume
