#pragma once
// PDF files for tests and benchmarks, drawn with cairo: pages with a text
// layer (one line per '\n'-separated piece), pages that only hold a picture,
// and (through qpdf) an encrypted copy.

#include <spawn.h>
#include <sys/wait.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_files.h"

extern char** environ;

namespace kiru::testing {

struct PdfPage {
  // Drawn as text, a line per '\n'-separated piece, from the top left. Empty
  // draws a picture over the whole page instead: blue, with a red block
  // towards the top left, and nothing in the text layer (like a scan).
  std::string text;
  double width = 595;  // A4, in points
  double height = 842;
  double font_size = 24;
};

inline std::vector<std::uint8_t> make_pdf(const std::vector<PdfPage>& pages) {
  std::vector<std::uint8_t> out;
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  const PdfPage first = pages.empty() ? PdfPage{} : pages[0];
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, &out, first.width, first.height);
  cairo_t* cr = cairo_create(surface);
  for (const auto& page : pages) {
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    if (!page.text.empty()) {
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, page.font_size);
      cairo_set_source_rgb(cr, 0, 0, 0);
      double y = 120;
      for (std::size_t start = 0; start <= page.text.size(); y += page.font_size * 4 / 3) {
        const std::size_t end = std::min(page.text.find('\n', start), page.text.size());
        cairo_move_to(cr, 72, y);
        cairo_show_text(cr, page.text.substr(start, end - start).c_str());
        start = end + 1;
      }
    } else {
      cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
      cairo_t* pc = cairo_create(picture);
      cairo_set_source_rgb(pc, 0.2, 0.4, 0.8);
      cairo_paint(pc);
      cairo_set_source_rgb(pc, 0.9, 0.1, 0.1);
      cairo_rectangle(pc, 8, 8, 24, 40);
      cairo_fill(pc);
      cairo_destroy(pc);
      cairo_save(cr);
      cairo_scale(cr, page.width / 64, page.height / 64);
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(picture);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

// One A4 page of one line per text.
inline std::vector<std::uint8_t> make_text_pdf(const std::vector<std::string>& page_texts) {
  std::vector<PdfPage> pages;
  for (const auto& text : page_texts) pages.push_back({text});
  return make_pdf(pages);
}

// A PDF of `pages` pages written out directly (cairo would take minutes for
// a hundred thousand): every page shows `text` in Helvetica from one shared
// content stream, so the file stays small however long it is.
inline std::vector<std::uint8_t> make_long_pdf(int pages, const std::string& text) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;  // of objects 1, 2, ...
  const auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const std::string content = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (int i = 0; i < pages; ++i)
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
           "/Contents 4 0 R >>");
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (const std::size_t at : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

// `pdf` encrypted with AES-256, user password "user", owner password "owner".
inline std::vector<std::uint8_t> encrypt_pdf(const std::vector<std::uint8_t>& pdf, const std::filesystem::path& dir) {
  const auto in = dir / "plain.pdf", out = dir / "locked.pdf";
  write_bytes(in, pdf);
  std::vector<std::string> args = {"qpdf", "--encrypt", "user", "owner", "256", "--", in.string(), out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "qpdf", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("qpdf");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("qpdf failed");
  return read_bytes(out);
}

}  // namespace kiru::testing
