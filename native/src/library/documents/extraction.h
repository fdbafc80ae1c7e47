#pragma once
// Reading an uploaded document into plain text, chosen by the file's
// extension: Word documents (.docx) and PDFs with a text layer are read here;
// images and PDFs without one are transcribed by the backend, which needs
// the user to be signed in. Only PDFs get a thumbnail (their first page).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/encoding/text.h"
#include "core/result.h"
#include "core/time/unix_time.h"

namespace kiru::resume {

// Larger files are refused before they are read whole.
inline constexpr std::uintmax_t kMaxDocumentBytes = 50ull * 1024 * 1024;

// ---- Error texts ----
// size in bytes, limit in MiB
// A FIFO, a device or a socket: nothing to import, and reading it could wait for ever.
inline constexpr std::string_view kNotARegularFile = "That is not a regular file, so it cannot be imported.";
inline constexpr std::string_view kDocumentTooLarge =
    "That file is too large to import ({} bytes) — the limit is {} MiB.";
// the lower-cased extension, without its dot
inline constexpr std::string_view kUnsupportedFileType =
    "Unsupported file type \".{}\" — please upload a PDF, Word (.docx), or image (JPG/PNG/WEBP) document.";
inline constexpr std::string_view kSignInToTranscribe =
    "Sign in to transcribe an image or scanned PDF. Text-based PDF and DOCX files can be imported without a "
    "connection.";
inline constexpr std::string_view kNoTextFound =
    "Couldn't find any text in that file — it may be a scanned image without a text layer.";
using unix_time::kClockBeforeEpoch;

// What the separate transcriptions of a scanned PDF's pages are joined with.
inline constexpr std::string_view kPageSeparator = "\n\n";

struct ExtractedDocument {
  std::string file_name;                               // last component of the path
  std::string content;                                 // trimmed, never empty
  std::optional<std::vector<std::uint8_t>> thumbnail;  // PNG of a PDF's first page, when it renders
  std::int64_t updated_at = 0;                         // Unix ms when the reading finished
};

// The path's last component as UTF-8 (invalid bytes become U+FFFD);
// "document" when the path has none ("/", "", a final "..").
std::string document_file_name(const std::filesystem::path& path);
// What follows the last "." of a file name, lower-cased with the full
// Unicode mapping ("İ" gives "i̇"); empty when the name has no dot, only a
// leading one (".docx"), or is "..".
std::string document_extension(std::string_view file_name);
// Full Unicode lower-casing, independent of the process's locale.
using text::lower_case;

// Reads the file whole (a read failure answers the system's text, e.g.
// "No such file or directory (os error 2)"; above kMaxDocumentBytes
// kDocumentTooLarge), then extracts its text by its extension. `token` is
// the session token (absent or empty: signed out). The PDF engine and the
// DOCX reader are called on `blocking`; those calls and transcription
// requests suspend the task, the rest runs inline.
boost::asio::awaitable<Result<ExtractedDocument>> extract_document_text(std::filesystem::path path,
                                                                        std::optional<std::string> token,
                                                                        boost::asio::any_io_executor blocking);
// The same from bytes already read, named by `file_name`.
boost::asio::awaitable<Result<ExtractedDocument>> extract_document_bytes(std::vector<std::uint8_t> bytes,
                                                                         std::string file_name,
                                                                         std::optional<std::string> token,
                                                                         boost::asio::any_io_executor blocking);

// The whole file, or the system's error text (kDocumentTooLarge above the limit).
Result<std::vector<std::uint8_t>> read_document_file(const std::filesystem::path& path);

}  // namespace kiru::resume
