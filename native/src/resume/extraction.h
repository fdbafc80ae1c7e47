#pragma once
// Reading an uploaded document into plain text. For now only UTF-8 text
// files (.txt, .md) are read; every other kind is refused with the
// unsupported-type sentence until the DOCX, PDF and image readers land here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kiru::resume {

// Larger files are refused before a byte is read.
inline constexpr std::uintmax_t kMaxDocumentBytes = 50ull * 1024 * 1024;

// size in bytes, limit in MiB
inline constexpr std::string_view kDocumentTooLarge =
    "That file is too large to import ({} bytes) — the limit is {} MiB.";
// the lower-cased extension, without its dot
inline constexpr std::string_view kUnsupportedFileType =
    "Unsupported file type \".{}\" — please upload a PDF, Word (.docx), or image (JPG/PNG/WEBP) document.";
inline constexpr std::string_view kNoTextFound =
    "Couldn't find any text in that file — it may be a scanned image without a text layer.";
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

struct ExtractedDocument {
  std::string file_name;                               // last component of the path
  std::string content;                                 // trimmed, never empty
  std::optional<std::vector<std::uint8_t>> thumbnail;  // PNG of the first page, when there is one
  std::int64_t updated_at = 0;                         // Unix ms when the reading finished
};

// The path's last component ("document" when it has none).
std::string document_file_name(const std::filesystem::path& path);
// After the last "." of the name, lower-cased; empty when the name has no
// dot, only a leading one, or is "..".
std::string document_extension(std::string_view file_name);

// Reads the file (refused above kMaxDocumentBytes; a read failure answers the
// system's text) and extracts its text. `token` is the session token, needed
// by the readers that ask the AI (none yet).
Result<ExtractedDocument> extract_document_text(const std::filesystem::path& path,
                                                const std::optional<std::string>& token);
// The same from bytes already in memory, named by `file_name`.
Result<ExtractedDocument> extract_document_text(std::span<const std::uint8_t> bytes, std::string_view file_name,
                                                const std::optional<std::string>& token);

}  // namespace kiru::resume
