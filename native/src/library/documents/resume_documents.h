#pragma once
// The stored documents of "resume.db" as prompt material: the résumé's text
// and every context attachment's name and text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.h"
#include "core/result.h"

namespace kiru::db {

inline constexpr std::string_view kResumeContentQuery = "SELECT content FROM resume WHERE id = 1";
inline constexpr std::string_view kAttachmentContentsQuery =
    "SELECT fileName, content FROM context_attachments ORDER BY id ASC";

struct AttachmentText {
  std::string file_name;
  std::string content;
};

struct ResumeContextText {
  std::optional<std::string> resume;        // none when there is no row 1
  std::vector<AttachmentText> attachments;  // ascending id
};

// The caller holds the ResumeDb lock. Fails with the database's text.
Result<ResumeContextText> load_resume_context_text(sqlite::Connection& db);

}  // namespace kiru::db
