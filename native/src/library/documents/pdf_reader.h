#pragma once
// PDF documents read from memory through the process-wide PDF engine
// (pdf_engine.h): the text of every page with a thumbnail of page 1, and PNG
// renderings of the first pages for transcription of scanned documents.
// The engine is bound on the first call and kept; a failed binding is never
// retried. PDFium must not be entered from two threads at once, so the
// engine is taken in turns, first come first served, for one step at a time
// (opening, one page, the thumbnail, closing): a long document never holds
// up a short one read beside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "library/documents/text_limit.h"

namespace kiru::resume {

inline constexpr std::string_view kPdfEngineUnavailable = "Couldn't load the PDF engine.";
// {} is the engine's error, described by pdf_error_text().
inline constexpr std::string_view kPdfOpenFailed = "Couldn't open this PDF: {}";

inline constexpr int kThumbnailWidth = 240;
inline constexpr int kTranscriptionWidth = 1400;
inline constexpr int kMaxTranscribedPages = 5;
// A page this much taller than wide (at the target width) is not rendered:
// a hostile page size must not make us allocate gigabytes.
inline constexpr int kMaxRenderHeight = 20000;

// Longer PDFs are refused before any page is read. Reading a page's text
// costs about a millisecond, so this bounds one import to a few seconds, and
// it is far beyond any résumé or job posting.
inline constexpr int kMaxPdfPages = 2000;
// The document's page count, then kMaxPdfPages.
inline constexpr std::string_view kPdfTooManyPages = "That PDF has {} pages — at most {} can be imported.";

struct PdfText {
  std::string text;                                    // every page's text plus "\n", untrimmed
  std::optional<std::vector<std::uint8_t>> thumbnail;  // PNG of page 1, 240 px wide
};

struct PdfTextOptions {
  int max_pages = kMaxPdfPages;
  std::size_t max_text_bytes = kMaxDocumentTextBytes;  // past it: document_text_too_long(), reading stops
  // After each page, with the number of pages read so far (outside the
  // engine's turn): progress for a caller that shows it.
  std::function<void(int)> on_page;
};

Result<PdfText> extract_pdf_text(std::span<const std::uint8_t> bytes, const PdfTextOptions& options = {});
// PNG renderings, 1400 px wide, of the first pages (at most 5); a page that
// cannot be rendered is left out.
Result<std::vector<std::vector<std::uint8_t>>> render_pdf_pages(std::span<const std::uint8_t> bytes);

// Where the process-wide engine looks for its resource folder; takes effect
// only before the first PDF operation. Default: platform::resource_dir().
void set_pdf_resource_dir(std::filesystem::path dir);

// The text of an FPDF_GetLastError code.
std::string_view pdf_error_text(unsigned long code);
// UTF-16 code units to UTF-8; nullopt for an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::span<const std::uint16_t> units);

}  // namespace kiru::resume
