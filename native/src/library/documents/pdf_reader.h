#pragma once
// PDF documents read from memory through the process-wide PDF engine
// (pdf_engine.h): the text of every page with a thumbnail of page 1, and PNG
// renderings of the first pages for transcription of scanned documents.
// The engine is bound on the first call and kept; a failed binding is never
// retried. Every call into the engine holds one process-wide lock, since
// PDFium must not be entered from two threads at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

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

struct PdfText {
  std::string text;                                    // every page's text plus "\n", untrimmed
  std::optional<std::vector<std::uint8_t>> thumbnail;  // PNG of page 1, 240 px wide
};

Result<PdfText> extract_pdf_text(std::span<const std::uint8_t> bytes);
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
