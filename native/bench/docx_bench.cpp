// extract_docx_text on a Word document whose word/document.xml is 20 MB:
// wall time and the peak memory the extraction adds, against the targets of
// under 1 s and under 3x the entry size. Prints figures only.
//
// The measurement runs in a fresh copy of this program (re-executed with
// --measure FILE), so the memory spent building the document does not hide
// the extraction's own high-water mark.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "library/documents/docx_text.h"
#include "support/zip_writer.h"

namespace {

constexpr std::size_t kEntryBytes = 20'000'000;

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string document_xml() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int i = 0; xml.size() < kEntryBytes - 64; ++i) {
    xml += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">";
    xml += "Paragraph " + std::to_string(i) + ": experience, skills </w:t></w:r><w:r><w:tab/>";
    xml += "<w:t>and results &amp; more, written out at some length.</w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  return xml;
}

int measure(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string zip = buffer.str();
  const long before = max_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto text = kiru::resume::extract_docx_text(kiru::testing::as_bytes(zip));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = max_rss_kib();
  if (!text) {
    std::printf("docx: extraction failed: %s\n", text.error().c_str());
    return 0;
  }
  const double added_mb = (after - before) / 1024.0;
  const double entry_mb = kEntryBytes / (1024.0 * 1024.0);
  std::printf("docx: %.1f MB document.xml (%.1f MB zipped) -> %.1f MB text\n", entry_mb, zip.size() / 1048576.0,
              text->size() / 1048576.0);
  std::printf("docx: extraction %.3f s (target < 1 s) %s\n", seconds, seconds < 1 ? "ok" : "OVER");
  std::printf("docx: peak memory added %.1f MB = %.2f x the entry (target < 3 x) %s\n", added_mb,
              added_mb / entry_mb, added_mb < 3 * entry_mb ? "ok" : "OVER");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2]);

  const std::string zip = kiru::testing::write_zip(kiru::testing::ZipSpec{
      .entries = {{.name = "[Content_Types].xml", .data = "<Types/>"},
                  {.name = "word/document.xml", .data = document_xml()}}});
  const auto path = std::filesystem::temp_directory_path() / ("kiru-docx-bench-" + std::to_string(getpid()) + ".docx");
  std::ofstream(path, std::ios::binary) << zip;

  const pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", argv[0], "--measure", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("docx: measurement did not run\n");
  return 0;
}
