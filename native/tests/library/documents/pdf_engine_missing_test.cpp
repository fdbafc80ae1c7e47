// The process-wide engine when the PDF library is not where it is looked for:
// one attempt, one log line, and every operation refused the same way.

#include <gtest/gtest.h>

#include "core/logging/log.h"
#include "library/documents/pdf_reader.h"
#include "support/pdf_fixtures.h"
#include "support/temp_files.h"

namespace kiru::resume {
namespace {

TEST(PdfEngineMissing, LogsOnceAndRefusesEveryOperation) {
  kiru::testing::TempDir root;
  const auto resources = root / "app" / "resources";
  std::filesystem::create_directories(resources);
  log::init(log::Options{.level = spdlog::level::info, .to_stdout = false, .folder = root / "logs"});
  set_pdf_resource_dir(resources);

  const auto pdf = kiru::testing::make_text_pdf({"one"});
  auto first = extract_pdf_text(pdf);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Couldn't load the PDF engine.");

  // Dropping the library in afterwards changes nothing: a failed load is final.
  std::filesystem::copy_file(KIRU_TEST_PDFIUM, resources / "libpdfium.so");
  auto second = extract_pdf_text(pdf);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Couldn't load the PDF engine.");
  auto pages = render_pdf_pages(pdf);
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error(), kPdfEngineUnavailable);

  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  const std::string text = kiru::testing::read_text(root / "logs" / "kiru.log");
  const std::string line = "[app_lib::resume][ERROR] Failed to load PDFium library at " +
                           (resources / "libpdfium.so").string() + ": file not found\n";
  const auto at = text.find(line);
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("Failed to load PDFium library", at + line.size()), std::string::npos) << text;
  log::init(log::Options{});
}

}  // namespace
}  // namespace kiru::resume
