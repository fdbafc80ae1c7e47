#pragma once
// Documents the library tests upload: Word files (stored entries through the
// shared Zip writer) and scanned PDFs (through the shared PDF maker).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/documents/pdf_reader.h"
#include "support/pdf_fixtures.h"
#include "support/zip_writer.h"

namespace kiru::library::testing {

// Points the PDF engine at the library the build puts beside the tests;
// before the first PDF operation of the process.
inline void use_test_pdf_engine() {
  static const bool once = (resume::set_pdf_resource_dir(KIRU_TEST_PDF_RESOURCES), true);
  (void)once;
}

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A Word document whose body is `body_xml` (paragraphs and all).
inline std::string docx_with_body(std::string_view body_xml) {
  const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      std::string(body_xml) + "</w:body></w:document>";
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  const auto stored = [](std::string name, std::string data) {
    kiru::testing::ZipEntrySpec entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = 0;
    return entry;
  };
  kiru::testing::ZipSpec zip;
  zip.entries = {stored("[Content_Types].xml", types), stored("word/document.xml", document)};
  return kiru::testing::write_zip(zip);
}

// One paragraph of one run per text.
inline std::string docx_paragraphs(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
  return docx_with_body(body);
}

// `count` image-only pages; page k (from 0) is 600 points wide and 400 + 20k
// high, so its rendering's height tells which page it is.
inline Bytes scanned_pdf(int count) {
  std::vector<kiru::testing::PdfPage> pages;
  for (int k = 0; k < count; ++k) pages.push_back({"", 600, 400.0 + 20.0 * k});
  return kiru::testing::make_pdf(pages);
}

}  // namespace kiru::library::testing
