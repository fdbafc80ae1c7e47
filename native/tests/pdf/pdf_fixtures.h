/*
 * Draws small PDF files in memory and, by running the qpdf program, produces locked copies of
 * them. A page list goes through cairo, whose output callback appends to one byte vector, and that
 * vector is the result. Encryption takes a detour over disk, since qpdf reads and writes files:
 * the bytes are written to a folder, a child process is run and awaited, and its output is read
 * back.
 */
#pragma once
// PDF files for tests, drawn with cairo: pages with a text layer, pages that
// only hold a picture, and (through qpdf) an encrypted copy.

#include <spawn.h>
#include <sys/wait.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kiru::testing {

struct PdfPageSpec {
  std::string text;  // drawn as one line; empty draws a picture instead (no text layer content)
  double width = 595;
  double height = 842;
};

inline std::vector<std::uint8_t> make_pdf(const std::vector<PdfPageSpec>& pages) {
  std::vector<std::uint8_t> out;
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  // cairo wants a page size when the surface is made, before the first page is handled; an empty
  // list falls back to 595 by 842 points, which is A4.
  const double first_w = pages.empty() ? 595 : pages[0].width;
  const double first_h = pages.empty() ? 842 : pages[0].height;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, &out, first_w, first_h);
  cairo_t* cr = cairo_create(surface);
  for (const auto& page : pages) {
    // Must come before anything is drawn on the page, or cairo would not apply the size properly
    // to it.
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    if (!page.text.empty()) {
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 24);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, 72, 120);
      cairo_show_text(cr, page.text.c_str());
    } else {
      cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
      cairo_t* pc = cairo_create(picture);
      cairo_set_source_rgb(pc, 0.2, 0.4, 0.8);
      cairo_paint(pc);
      cairo_set_source_rgb(pc, 0.9, 0.1, 0.1);
      cairo_rectangle(pc, 8, 8, 24, 40);
      cairo_fill(pc);
      cairo_destroy(pc);
      // The 64 px picture is stretched over the page, by 595 / 64, about 9.3, across a default
      // one; without save and restore that scale would carry over to the next page.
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
  // Finishing writes the end of the file through the callback, so `out` is complete only after
  // this call.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

inline std::vector<std::uint8_t> make_text_pdf(const std::vector<std::string>& words) {
  std::vector<PdfPageSpec> pages;
  for (const auto& w : words) pages.push_back({w});
  return make_pdf(pages);
}

inline void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `pdf` encrypted with AES-256, user password "user", owner password "owner".
inline std::vector<std::uint8_t> encrypt_pdf(const std::vector<std::uint8_t>& pdf, const std::filesystem::path& dir) {
  const auto in = dir / "plain.pdf", out = dir / "locked.pdf";
  write_bytes(in, pdf);
  std::vector<std::string> args = {"qpdf", "--encrypt", "user", "owner", "256", "--", in.string(), out.string()};
  std::vector<char*> argv;
  // The pointers refer into the strings of `args`, which must not change or go away before the
  // spawn.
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
