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
