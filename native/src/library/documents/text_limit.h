#pragma once
// The most text one document may yield. A résumé or a job posting is tens of
// kilobytes and the prompts use at most 30,000 characters of it, so 4 MiB
// (some 2,000 dense pages) is far above any real one, while a hostile file
// (a small DOCX of megabyte paragraphs, a PDF of endless pages) is refused
// before it can make a row of hundreds of megabytes. Every reader stops as
// soon as its text passes the bound, so its memory stays bounded too.

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kiru::resume {

inline constexpr std::size_t kMaxDocumentTextBytes = 4u * 1024 * 1024;

// The bound in MiB.
inline constexpr std::string_view kDocumentTextTooLong =
    "That document holds too much text to import — the limit is {} MiB of text.";

inline std::string document_text_too_long() {
  return fmt::format(fmt::runtime(kDocumentTextTooLong), kMaxDocumentTextBytes / (1024 * 1024));
}

}  // namespace kiru::resume
