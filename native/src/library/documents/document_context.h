#pragma once
// The stored documents as one block of prompt text for the listening
// session: the context summary when there is a non-blank one, else every
// document's text under its header, cut to kDocumentContextMaxCharacters.
// (The Ask view's budgeted block is get_ask_document_context, in
// library/notes/notes_maintenance.h; both share the headers and separator.)

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "library/documents/resume_db.h"
#include "library/documents/resume_documents.h"

namespace kiru::resume {

inline constexpr std::size_t kDocumentContextMaxCharacters = 30'000;

// The documents' text alone: the résumé section, then each attachment's,
// blank ones included, joined and cut; nullopt without any document.
std::optional<std::string> join_document_sections(const db::ResumeContextText& documents);

// Takes the lock itself and never fails: an unusable lock or unreadable
// documents give nullopt; an unreadable summary falls back to the documents.
std::optional<std::string> build_document_context(db::ResumeDb& store);

// `get_resume_context`: build_document_context as a string or null.
nlohmann::ordered_json get_resume_context(db::ResumeDb& store);

}  // namespace kiru::resume
