// Seeded random mutations of PDF files read the way an upload is read: the
// binding finds and binds the engine we ship, then the text of every page
// with a thumbnail, and now and then the page renderings for transcription.
// The reader, the binding and the engine are built with AddressSanitizer and
// UBSan (the engine is a copy of the shipped library built so; poppler and
// cairo beneath it are the system's): a fault aborts the run. Otherwise
// every input ends in valid UTF-8 text with at most a 240 px thumbnail, or
// in the "Couldn't open this PDF" text, and renderings are at most five PNGs
// 1400 px wide.
// KIRU_FUZZ_SECONDS (default 3) bounds the wall time, KIRU_FUZZ_SEED picks
// another sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding/utf8.h"
#include "library/documents/pdf_reader.h"
#include "support/mutator.h"
#include "support/pdf_fixtures.h"
#include "support/png_facts.h"

namespace kiru::resume {
namespace {

double env_number(const char* name, double fallback) {
  const char* value = std::getenv(name);
  return value ? std::atof(value) : fallback;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A file written by hand, every stream in clear, so mutations reach the
// page tree, the content operators, the fonts and the cross-reference table
// rather than compressed bytes.
std::string handwritten_pdf() {
  const std::string content =
      "BT /F1 24 Tf 72 700 Td (Hello, caf\\351) Tj 0 -30 Td [(Kern) -120 (ed)] TJ ET\n"
      "0.2 0.4 0.8 rg 72 72 200 100 re f\n"
      "q 2 0 0 2 10 10 cm BT /F1 12 Tf (scaled) Tj ET Q\n";
  return "%PDF-1.4\n"
         "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >> endobj\n"
         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Rotate 0 "
         "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
         "/Annots [<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] >>] >> endobj\n"
         "4 0 obj << /Length " +
         std::to_string(content.size()) + " >>\nstream\n" + content +
         "endstream\nendobj\n"
         "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> endobj\n"
         "6 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Rotate 90 "
         "/Resources << /Font << /F1 5 0 R >> >> /Contents [4 0 R 4 0 R] >> endobj\n"
         "trailer << /Root 1 0 R /Size 7 >>\n"
         "%%EOF\n";
}

std::vector<std::string> seed_files() {
  using testing::PdfPage;
  return {
      handwritten_pdf(),
      as_text(testing::make_text_pdf({"First page\nsecond line", "Ünïcödé \xE2\x82\xAC page two"})),
      as_text(testing::make_pdf({PdfPage{""}, PdfPage{"tall and narrow", 20, 4000, 8}})),
      as_text(testing::make_pdf({PdfPage{"wide", 4000, 30, 12}})),
  };
}

const std::vector<std::string> kPieces = {
    " obj ", " endobj\n", "stream\n", "\nendstream", "<<", ">>", "[", "]", "(", ")", "\\", "/Length 0",
    "/Length 99999999", "/MediaBox [0 0 1e30 1]", "/MediaBox [0 0 0 0]", "/MediaBox [0 0 -595 -842]",
    "/MediaBox [0 0 0.0001 842]", "/Rotate 270", "/Rotate -90", "/Rotate 45", "/Count 99999", "/Kids [3 0 R 3 0 R]",
    "/Parent 3 0 R", "2 0 R", "/Type /Page ", "/Type /Pages ", "BT ", " ET", " Tj", " TJ", " Tf", " cm", " re f",
    "(\xFE\xFF\xD8\x00)", "<FEFF D83D DE00>", "/Filter /FlateDecode", "/Filter /DCTDecode", "/Encrypt 1 0 R",
    "xref\n0 1\n0000000000 65535 f \n", "trailer", "startxref\n0\n", "%%EOF", "\r", "\n", std::string(1, '\0'),
    "1e308", "-2147483648", "9223372036854775807"};

// Checks the reader's answers for one input; answers whether it opened.
bool read_and_check(const std::vector<std::uint8_t>& bytes, bool render) {
  const std::string_view open_failed = "Couldn't open this PDF: ";
  auto text = extract_pdf_text(bytes);
  if (!text) {
    EXPECT_TRUE(text.error().starts_with(open_failed)) << text.error();
  } else {
    EXPECT_TRUE(encoding::utf8_valid(text->text));
    if (text->thumbnail) {
      const auto size = testing::png_size(*text->thumbnail);
      EXPECT_EQ(size.width, static_cast<std::uint32_t>(kThumbnailWidth));
      EXPECT_GE(size.height, 1u);
      EXPECT_LE(size.height, static_cast<std::uint32_t>(kMaxRenderHeight));
    }
  }
  if (render) {
    auto pages = render_pdf_pages(bytes);
    if (!pages) {
      EXPECT_TRUE(pages.error().starts_with(open_failed)) << pages.error();
    } else {
      EXPECT_LE(pages->size(), static_cast<std::size_t>(kMaxTranscribedPages));
      for (const auto& png : *pages)
        EXPECT_EQ(testing::png_size(png).width, static_cast<std::uint32_t>(kTranscriptionWidth));
    }
  }
  return text.ok();
}

TEST(PdfFuzz, MutatedFilesEndInTextOrTheOpenErrorAndNeverFault) {
  set_pdf_resource_dir(KIRU_FUZZ_PDF_RESOURCES);
  const auto seeds = seed_files();
  for (const auto& seed : seeds) {
    auto read = extract_pdf_text(as_bytes(seed));
    ASSERT_TRUE(read.ok()) << "every seed opens: " << read.error();
    EXPECT_FALSE(read->text.empty());
  }

  const double seconds = env_number("KIRU_FUZZ_SECONDS", 3);
  const auto seed = static_cast<std::uint64_t>(env_number("KIRU_FUZZ_SEED", 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  kiru::testing::Mutator mutate(seed);
  std::uint64_t runs = 0, opened = 0;
  while (std::chrono::steady_clock::now() < deadline && !HasFailure()) {
    ++runs;
    const std::string file = mutate.mutate(seeds[mutate.below(seeds.size())], kPieces, 6);
    // Renderings are ten times dearer than the text: one round in eight.
    opened += read_and_check(as_bytes(file), mutate.below(8) == 0);
  }
  std::printf("pdf fuzz: %llu files, %llu opened (seed %llu)\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(opened), static_cast<unsigned long long>(seed));
  EXPECT_GT(runs, 0u);
}

}  // namespace
}  // namespace kiru::resume
