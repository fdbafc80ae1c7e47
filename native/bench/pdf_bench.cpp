// Text extraction of a 100-page text PDF: extract_pdf_text through the bound
// PDF library against poppler's pdftotext on the same file (a fresh process
// per run, as a user would run it), and the cost of the five page renderings
// a scanned document needs. Prints figures only.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/documents/pdf_reader.h"
#include "support/pdf_fixtures.h"

// Builds one PDF in memory, writes the same bytes to a temporary file and times two extractors on
// it: the in-process one reads the buffer, pdftotext reads the file. Each side runs in its own
// block of timed calls, reduced to a median, and the ratio of the two medians is printed beside
// its target. Page rendering is timed last, on the same buffer. Missing the target leaves the exit
// code at 0, while a failed extraction or rendering ends the run with 1.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 100;
constexpr int kLinesPerPage = 45;
constexpr int kRuns = 15;

std::vector<std::uint8_t> make_document() {
  std::vector<kiru::testing::PdfPage> pages;
  for (int page = 0; page < kPages; ++page) {
    std::string text;
    for (int line = 0; line < kLinesPerPage; ++line) {
      if (line) text += '\n';
      text += "Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
              ": led a team of engineers shipping quarterly releases on time.";
    }
    pages.push_back({.text = text, .width = 595, .height = 842, .font_size = 11});
  }
  return kiru::testing::make_pdf(pages);
}

// Sorts its own copy, so the caller's samples keep their order. Takes the element at size / 2:
// index 7 of 15 runs, index 2 of 5 renderings. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// True only if the process started, exited normally and returned 0; death by a signal counts as
// failure.
bool run_pdftotext(const std::string& file) {
  std::vector<std::string> args = {"pdftotext", "-q", file, "/dev/null"};
  std::vector<char*> argv;
  // By reference, because argv holds pointers into the strings of args, which must outlive the
  // spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  kiru::resume::set_pdf_resource_dir(KIRU_BENCH_RESOURCE_DIR);
  const auto pdf = make_document();
  const auto file = std::filesystem::temp_directory_path() / ("kiru-pdf-bench-" + std::to_string(::getpid()) + ".pdf");
  // The unnamed stream closes at the end of this statement, so the file is flushed before
  // pdftotext opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), pdf.size());

  // First call binds the library; not counted.
  auto warm = kiru::resume::extract_pdf_text(pdf);
  if (!warm.ok()) {
    std::fprintf(stderr, "extract_pdf_text failed: %s\n", warm.error().c_str());
    return 1;
  }
  std::vector<double> ours, theirs;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    auto result = kiru::resume::extract_pdf_text(pdf);
    // The clock is read before the result is checked, which keeps the check out of the figure.
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!result.ok()) return 1;
  }
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    if (!run_pdftotext(file.string())) {
      std::fprintf(stderr, "pdftotext failed\n");
      return 1;
    }
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::filesystem::remove(file);

  const double a = median(ours), b = median(theirs);
  std::printf("PDF text, %d pages (%zu bytes, %zu characters extracted), median of %d runs\n", kPages, pdf.size(),
              warm->text.size(), kRuns);
  std::printf("  extract_pdf_text (with page-1 thumbnail): %8.2f ms\n", a);
  std::printf("  pdftotext (process start included):       %8.2f ms\n", b);
  std::printf("  ratio ours / pdftotext:                   %8.2f (target <= 1.2)\n", a / b);

  // For scale: the renderings a scanned document costs (5 pages at 1400 px, PNG).
  std::vector<double> renders;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    auto pages = kiru::resume::render_pdf_pages(pdf);
    renders.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The document has 100 pages, so exactly 5 back shows that the renderer stops at its page
    // limit.
    if (!pages.ok() || pages->size() != 5) return 1;
  }
  std::printf("  render_pdf_pages (5 pages, 1400 px PNG):  %8.2f ms\n", median(renders));
  return 0;
}
