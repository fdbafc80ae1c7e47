#pragma once
// The stored documents as blocks of prompt text. For the listening session:
// the context summary when there is a non-blank one, else every document's
// text under its header, cut to kDocumentContextMaxCharacters. For the Ask
// view: the résumé and non-blank attachments sharing a budget. Both use the
// same section headers and separator.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/documents/resume_db.h"
#include "library/documents/resume_documents.h"
#include "core/encoding/text.h"
#include "core/result.h"

namespace kiru::resume {

inline constexpr std::size_t kDocumentContextMaxCharacters = 30'000;

inline constexpr std::size_t kAskContextMaxCharacters = 24'000;
inline constexpr std::string_view kResumeSectionHeader = "User's CV/resume:\n";
inline constexpr std::string_view kAttachmentSectionHeader = "Additional context document ({}):\n";
inline constexpr std::string_view kSectionSeparator = "\n\n";

// The documents' text alone: the résumé section, then each attachment's,
// blank ones included, joined and cut; nullopt without any document.
std::optional<std::string> join_document_sections(const db::ResumeContextText& documents);

// Takes the lock itself and never fails: an unusable lock or unreadable
// documents give nullopt; an unreadable summary falls back to the documents.
std::optional<std::string> build_document_context(db::ResumeDb& store);

// `get_resume_context`: build_document_context as a string or null.
nlohmann::ordered_json get_resume_context(db::ResumeDb& store);

// `get_ask_document_context`: the résumé and non-blank attachments as one
// text within min(max_characters, 24,000) characters, or null when no
// document has text.
Result<nlohmann::ordered_json> get_ask_document_context(db::ResumeDb& resume, std::uint64_t max_characters);

// The block itself, from documents already read: sections "header + body",
// bodies sharing what the headers and separators leave of the cap in equal
// rounds, joined by "\n\n". nullopt when there is no section.
std::optional<std::string> build_ask_document_context(const db::ResumeContextText& documents,
                                                      std::uint64_t max_characters);

// The character helpers the blocks are measured with (core/encoding/text.h).
using text::count_chars;
using text::is_blank;
using text::truncate_chars;

}  // namespace kiru::resume
