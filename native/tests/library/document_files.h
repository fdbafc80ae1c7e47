#pragma once
// Documents made at test time: Word files as stored (uncompressed) ZIP
// archives, PDFs drawn with cairo (text pages, or image-only pages like a
// scan), and the few PNG facts the tests look at.

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resume/pdf_reader.h"

namespace kiru::library::testing {

// Points the PDF engine at the library the build puts beside the tests;
// before the first PDF operation of the process.
inline void use_test_pdf_engine() {
  static const bool once = (resume::set_pdf_resource_dir(KIRU_TEST_PDF_RESOURCES), true);
  (void)once;
}

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---- ZIP, stored entries only ------------------------------------------------------

inline std::uint32_t crc32_of(std::string_view data) {
  static const auto kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A ZIP archive of the entries (name, content), each stored as it is.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto u16 = [](std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&](std::string& out, std::uint32_t v) {
    u16(out, v & 0xFFFF);
    u16(out, v >> 16);
  };
  std::string out;
  std::string directory;
  for (const auto& [name, content] : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32_of(content);
    const auto size = static_cast<std::uint32_t>(content.size());
    const auto name_size = static_cast<std::uint32_t>(name.size());
    u32(out, 0x04034b50);
    u16(out, 20);      // version needed
    u16(out, 0);       // flags
    u16(out, 0);       // stored
    u16(out, 0);       // time
    u16(out, 0x21);    // date: 1980-01-01
    u32(out, crc);
    u32(out, size);
    u32(out, size);
    u16(out, name_size);
    u16(out, 0);
    out += name;
    out += content;

    u32(directory, 0x02014b50);
    u16(directory, 20);  // version made by
    u16(directory, 20);  // version needed
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0x21);
    u32(directory, crc);
    u32(directory, size);
    u32(directory, size);
    u16(directory, name_size);
    u16(directory, 0);  // extra
    u16(directory, 0);  // comment
    u16(directory, 0);  // disk
    u16(directory, 0);  // internal attributes
    u32(directory, 0);  // external attributes
    u32(directory, offset);
    directory += name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(directory.size()));
  u32(out, directory_offset);
  u16(out, 0);
  return out;
}

// A Word document whose body is `body_xml` (paragraphs and all).
inline std::string docx_with_body(std::string_view body_xml) {
  const std::string document =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      std::string(body_xml) + "</w:body></w:document>";
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  return stored_zip({{"[Content_Types].xml", types}, {"word/document.xml", document}});
}

// One paragraph of one run per text.
inline std::string docx_paragraphs(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
  return docx_with_body(body);
}

// ---- PDF through cairo ---------------------------------------------------------------

namespace detail {
inline cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace detail

struct PdfPage {
  double width = 400;
  double height = 300;
  std::optional<std::string> text;  // drawn as text; none: an image-only page, like a scan
};

inline std::string pdf_of(const std::vector<PdfPage>& pages) {
  std::string out;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(&detail::append_to, &out, pages.at(0).width, pages.at(0).height);
  cairo_t* cr = cairo_create(surface);
  for (const auto& page : pages) {
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    if (page.text) {
      cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 24);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, 40, 80);
      cairo_show_text(cr, page.text->c_str());
    } else {
      // A picture of dark bars on grey: pixels only, no text layer.
      cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 90);
      cairo_t* ic = cairo_create(image);
      cairo_set_source_rgb(ic, 0.8, 0.8, 0.8);
      cairo_paint(ic);
      cairo_set_source_rgb(ic, 0.1, 0.1, 0.1);
      for (int y = 10; y < 80; y += 15) cairo_rectangle(ic, 10, y, 100, 6);
      cairo_fill(ic);
      cairo_destroy(ic);
      cairo_save(cr);
      cairo_scale(cr, page.width / 120.0, page.height / 90.0);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(image);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

inline std::string text_pdf(const std::vector<std::string>& page_texts) {
  std::vector<PdfPage> pages;
  for (const auto& t : page_texts) pages.push_back({400, 300, t});
  return pdf_of(pages);
}

// `count` image-only pages; page k (from 0) is 600 points wide and 400 + 20k
// high, so its rendering's height tells which page it is.
inline std::string scanned_pdf(int count) {
  std::vector<PdfPage> pages;
  for (int k = 0; k < count; ++k) pages.push_back({600, 400.0 + 20.0 * k, std::nullopt});
  return pdf_of(pages);
}

// ---- PNG -----------------------------------------------------------------------------

inline bool is_png(const Bytes& bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() > 24 && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

// Width and height from the IHDR chunk of a PNG.
inline std::pair<std::uint32_t, std::uint32_t> png_size(const Bytes& png) {
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  return {be32(16), be32(20)};
}

}  // namespace kiru::library::testing
