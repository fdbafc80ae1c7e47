// Finding and binding the PDF library, without the process-wide engine.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/logging/log.h"
#include "shell/platform/resource_dir.h"
#include "library/documents/pdf_engine.h"
#include "support/temp_files.h"

namespace kiru::resume {
namespace {

namespace fs = std::filesystem;

TEST(PdfEngineBinding, CandidatesAreFrameworksBesideThenInsideThenTheFolderItself) {
  EXPECT_EQ(PdfEngineBinding::candidate_dirs("/opt/kiru/resources"),
            (std::vector<fs::path>{"/opt/kiru/Frameworks", "/opt/kiru/resources/resources", "/opt/kiru/resources"}));
  // A trailing slash leaves the path with an empty last component, so a plain parent_path() would
  // give /opt/kiru/resources and the Frameworks folder would be looked for one level too deep.
  // Both spellings have to yield the same list.
  EXPECT_EQ(PdfEngineBinding::candidate_dirs("/opt/kiru/resources/"),
            (std::vector<fs::path>{"/opt/kiru/Frameworks", "/opt/kiru/resources/resources", "/opt/kiru/resources"}));
  // Without a parent there is no Frameworks folder to look in.
  EXPECT_EQ(PdfEngineBinding::candidate_dirs("resources"),
            (std::vector<fs::path>{"resources/resources", "resources"}));
  // The root has a parent_path(), namely itself, but no folder beside it, so the list must not
  // contain /Frameworks.
  EXPECT_EQ(PdfEngineBinding::candidate_dirs("/"), (std::vector<fs::path>{"/resources", "/"}));
}

TEST(PdfEngineBinding, TheResourceFolderSitsBesideTheExecutable) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  // This is the file name of the test binary, so renaming that build target means changing it here
  // too.
  EXPECT_EQ(exe->filename(), "pdf_reader_test");
  EXPECT_EQ(platform::resource_dir(), exe->parent_path() / "resources");
}

// The copies are added from the least to the most preferred place and none is removed, so each
// load has to pass over copies that worked a moment ago. In the opposite order the first copy
// would win every time and prove nothing.
TEST(PdfEngineBinding, TheFirstCandidateHoldingTheLibraryWins) {
  kiru::testing::TempDir root;
  const fs::path resources = root / "resources";
  fs::create_directories(resources / "resources");
  fs::create_directories(root / "Frameworks");
  const fs::path shipped = KIRU_TEST_PDFIUM;

  // Only the folder itself.
  fs::copy_file(shipped, resources / kPdfiumLibraryName);
  auto itself = PdfEngineBinding::load(resources);
  ASSERT_TRUE(itself.ok()) << itself.error();
  EXPECT_EQ((*itself)->library_path(), resources / kPdfiumLibraryName);

  // resources/resources before the folder itself.
  fs::copy_file(shipped, resources / "resources" / kPdfiumLibraryName);
  auto inner = PdfEngineBinding::load(resources);
  ASSERT_TRUE(inner.ok()) << inner.error();
  EXPECT_EQ((*inner)->library_path(), resources / "resources" / kPdfiumLibraryName);

  // Frameworks beside it before both.
  fs::copy_file(shipped, root / "Frameworks" / kPdfiumLibraryName);
  auto frameworks = PdfEngineBinding::load(resources);
  ASSERT_TRUE(frameworks.ok()) << frameworks.error();
  EXPECT_EQ((*frameworks)->library_path(), root / "Frameworks" / kPdfiumLibraryName);
  // The path only shows which file was chosen; these pointers show that its functions were looked
  // up as well.
  EXPECT_NE((*frameworks)->fn().FPDF_LoadMemDocument64, nullptr);
  EXPECT_NE((*frameworks)->fn().FPDF_SetFormFieldHighlightAlpha, nullptr);
}

TEST(PdfEngineBinding, FailuresNameThePathAndTheReasonAndAreLogged) {
  kiru::testing::TempDir root;
  const fs::path logs = root / "logs";
  // Logging has to point at the temporary folder before the first load, because the end of the
  // test looks for every failure in that file.
  log::init(log::Options{.level = spdlog::level::info, .to_stdout = false, .folder = logs});

  const fs::path empty = root / "empty" / "resources";
  fs::create_directories(empty);
  auto missing = PdfEngineBinding::load(empty);
  ASSERT_FALSE(missing.ok());
  // With no candidate holding the library, the message names the path in the resource folder
  // itself, not the Frameworks path.
  EXPECT_EQ(missing.error(), "Failed to load PDFium library at " + (empty / kPdfiumLibraryName).string() +
                                 ": file not found");

  // A file that is no library: the loader's own words.
  const fs::path junk = root / "junk" / "resources";
  fs::create_directories(junk);
  // The file exists, so the search accepts it and the refusal comes from the system loader.
  kiru::testing::write_text(junk / kPdfiumLibraryName, std::string(4096, 'x'));
  auto bad = PdfEngineBinding::load(junk);
  ASSERT_FALSE(bad.ok());
  const std::string bad_prefix = "Failed to load PDFium library at " + (junk / kPdfiumLibraryName).string() + ": ";
  // rfind with position 0 can match only at the start, which makes this a prefix test. The search
  // for "ELF" then begins after the prefix, so the path cannot satisfy it.
  EXPECT_EQ(bad.error().rfind(bad_prefix, 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("ELF", bad_prefix.size()), std::string::npos) << bad.error();

  // A real library without PDFium's functions.
  const fs::path other = root / "other" / "resources";
  fs::create_directories(other);
  fs::copy_file(KIRU_TEST_OTHER_LIBRARY, other / kPdfiumLibraryName);
  auto wrong = PdfEngineBinding::load(other);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Failed to load PDFium library at " + (other / kPdfiumLibraryName).string() +
                               ": missing symbol FPDF_InitLibrary");

  // Without a resource folder there is no path to expect, so only the failure and its log line are
  // checked.
  auto nowhere = PdfEngineBinding::load(std::nullopt);
  ASSERT_FALSE(nowhere.ok());

  // Lines may still sit in the loggers' buffers, and the file is read straight from disk.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  const std::string text = kiru::testing::read_text(logs / "kiru.log");
  for (const auto* failure : {&missing, &bad, &wrong, &nowhere})
    EXPECT_NE(text.find("[app_lib::resume][ERROR] " + failure->error() + "\n"), std::string::npos) << text;
  // Takes logging off this test's temporary folder, so later tests in the process do not go on
  // writing there.
  log::init(log::Options{});
}

}  // namespace
}  // namespace kiru::resume
