// A PDF engine with PDFium's C interface, over poppler-glib and cairo.
//
// Differences from PDFium worth knowing:
// - Poppler draws form fields together with the page: FPDF_RenderPageBitmap
//   draws them (with or without FPDF_ANNOT), and FPDF_FFLDraw adds nothing.
//   Without FPDF_ANNOT other annotations are left out (poppler's print path).
// - Form-field highlight colours are stored but have no effect.
// - Text comes from poppler's text layout: lines are separated by "\n".
// Like PDFium, nothing here is safe to call from two threads at once.

#include "fpdf_api.h"

#include <cairo.h>
#include <gio/gio.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Shared by the whole process and written by the two load functions alone.
unsigned long g_last_error = FPDF_ERR_SUCCESS;

struct Form;

// Holds one reference to each of the two objects, and FPDF_CloseDocument gives both back.
struct Document {
  PopplerDocument* doc = nullptr;
  GBytes* bytes = nullptr;  // borrowed: the caller keeps the buffer alive, as with PDFium
};

// Owns one poppler page reference. The size is read once at load, and the text and render code
// uses these copies.
struct Page {
  PopplerPage* page = nullptr;
  double width = 0;  // points, after the page's own rotation
  double height = 0;
};

// The page is borrowed: closing it first would leave this pointer dangling, and
// FPDFText_GetBoundedText reads the height through it.
struct TextPage {
  Page* page = nullptr;
  // The last area asked for: callers ask once for the size and once for the text.
  bool cached = false;
  // The cached area in poppler's top-left coordinates, after the corners have been sorted, so
  // swapped corners still hit the cache.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::u16string text;
};

// `owned` decides who frees the pixels: true for memory allocated by FPDFBitmap_CreateEx, false
// for memory the caller passed in.
struct Bitmap {
  int width = 0;
  int height = 0;
  int format = FPDFBitmap_Unknown;
  int stride = 0;
  unsigned char* buffer = nullptr;
  bool owned = false;
};

// Both pointers are borrowed, and deleting the form frees neither the document nor the callback
// struct.
struct Form {
  Document* document = nullptr;
  FPDF_FORMFILLINFO* info = nullptr;
  unsigned long highlight_color = 0xFFE4DDFF;
  unsigned char highlight_alpha = 0;
};

// These casts check nothing, so a handle of the wrong kind goes unnoticed. A null handle stays
// null, which lets callers test it before or after the cast.
Document* as_document(FPDF_DOCUMENT d) { return reinterpret_cast<Document*>(d); }
Page* as_page(FPDF_PAGE p) { return reinterpret_cast<Page*>(p); }
TextPage* as_text(FPDF_TEXTPAGE t) { return reinterpret_cast<TextPage*>(t); }
Bitmap* as_bitmap(FPDF_BITMAP b) { return reinterpret_cast<Bitmap*>(b); }
Form* as_form(FPDF_FORMHANDLE f) { return reinterpret_cast<Form*>(f); }

// Zero marks an unsupported format. FPDFBitmap_CreateEx refuses those, so a live bitmap has 1, 3
// or 4 bytes per pixel.
int bytes_per_pixel(int format) {
  switch (format) {
    case FPDFBitmap_Gray: return 1;
    case FPDFBitmap_BGR: return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA: return 4;
    default: return 0;
  }
}

// GError codes have a meaning only within their domain, so the domain is checked first. A missing
// error or one from another domain counts as a format error.
unsigned long error_from_poppler(const GError* error) {
  if (!error || error->domain != POPPLER_ERROR) return FPDF_ERR_FORMAT;
  switch (error->code) {
    case POPPLER_ERROR_ENCRYPTED: return FPDF_ERR_PASSWORD;
    case POPPLER_ERROR_OPEN_FILE: return FPDF_ERR_FILE;
    case POPPLER_ERROR_INVALID:
    case POPPLER_ERROR_BAD_CATALOG:
    case POPPLER_ERROR_DAMAGED: return FPDF_ERR_FORMAT;
    default: return FPDF_ERR_UNKNOWN;
  }
}

// Invalid UTF-8 makes the GLib call return null, which becomes an empty string here. `written`
// counts 16-bit units, not characters: one outside the basic plane takes two.
std::u16string utf8_to_utf16(const char* text) {
  if (!text) return {};
  glong written = 0;
  gunichar2* units = g_utf8_to_utf16(text, -1, nullptr, &written, nullptr);
  if (!units) return {};
  std::u16string out(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(written));
  g_free(units);
  return out;
}

// The characters whose box centre lies in `area` (top-left origin, points).
// Poppler's own area selection follows the reading flow like a mouse drag,
// so the rectangle is applied here, character by character.
std::u16string text_in_area(const Page* page, const PopplerRectangle& area) {
  char* utf8 = poppler_page_get_text(page->page);
  if (!utf8) return {};
  std::u16string out;
  // An area that covers the page skips the layout lookup and keeps the whole text, even characters
  // whose boxes stick out past the edge. On a 612 by 792 page, (0, 0, 612, 792) takes this path.
  if (area.x1 <= 0 && area.y1 <= 0 && area.x2 >= page->width && area.y2 >= page->height) {
    out = utf8_to_utf16(utf8);
  } else {
    PopplerRectangle* boxes = nullptr;
    guint count = 0;
    if (poppler_page_get_text_layout(page->page, &boxes, &count)) {
      // Whole UTF-8 sequences are appended in text order, so the result stays valid for the
      // conversion below.
      std::string kept;
      guint index = 0;
      // Poppler gives one box per character, not per byte, so the pointer moves by a character
      // while the index moves by one. An "é" takes two bytes but one box. The check against
      // `count` stops reading past the boxes.
      for (const char* c = utf8; *c && index < count; c = g_utf8_next_char(c), ++index) {
        const PopplerRectangle& box = boxes[index];
        // A character is kept or dropped whole by its centre. A box from 10 to 20 has its centre
        // at 15, so an area starting at 12 keeps it and one starting at 16 does not. The edges
        // themselves count as inside.
        const double cx = (box.x1 + box.x2) / 2, cy = (box.y1 + box.y2) / 2;
        if (cx >= area.x1 && cx <= area.x2 && cy >= area.y1 && cy <= area.y2)
          kept.append(c, static_cast<std::size_t>(g_utf8_next_char(c) - c));
      }
      g_free(boxes);
      out = utf8_to_utf16(kept.c_str());
    }
  }
  g_free(utf8);
  return out;
}

// Cairo wants premultiplied alpha; PDFium's BGRA pixels are straight.
void premultiply(unsigned char* row, int width) {
  for (int x = 0; x < width; ++x, row += 4) {
    // Opaque pixels need no change. A colour of 200 at alpha 128 becomes 200 * 128 / 255 = 100.
    unsigned a = row[3];
    if (a == 255) continue;
    row[0] = static_cast<unsigned char>(row[0] * a / 255);
    row[1] = static_cast<unsigned char>(row[1] * a / 255);
    row[2] = static_cast<unsigned char>(row[2] * a / 255);
  }
}

// Reverses premultiply as far as 8 bits allow: 100 at alpha 128 gives (25500 + 64) / 128 = 199,
// where 200 went in. The min keeps a colour byte larger than its alpha from wrapping past 255.
void unpremultiply(unsigned char* row, int width) {
  for (int x = 0; x < width; ++x, row += 4) {
    unsigned a = row[3];
    if (a == 255) continue;
    // Handled apart because the division below would be by zero; a fully transparent pixel has no
    // colour to recover.
    if (a == 0) {
      row[0] = row[1] = row[2] = 0;
      continue;
    }
    row[0] = static_cast<unsigned char>(std::min(255u, (row[0] * 255 + a / 2) / a));
    row[1] = static_cast<unsigned char>(std::min(255u, (row[1] * 255 + a / 2) / a));
    row[2] = static_cast<unsigned char>(std::min(255u, (row[2] * 255 + a / 2) / a));
  }
}

// The weights add up to 1000 and the 500 rounds to nearest, so equal channels come back unchanged:
// 100 gives 100500 / 1000 = 100. Blue comes first, as in the bitmap's memory order.
unsigned char gray_of(unsigned b, unsigned g, unsigned r) {
  return static_cast<unsigned char>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// Draws the page through `matrix` (page points, top-left origin, to bitmap
// pixels), clipped to the pixel rectangle [x0,x1)×[y0,y1).
void render(Bitmap* bitmap, Page* page, const cairo_matrix_t& matrix, double cx0, double cy0, double cx1, double cy1,
            int flags) {
  if (!bitmap || !page || !bitmap->buffer) return;
  // Fractional edges grow outwards to whole pixels, then are cut to the bitmap. A range from 10.2
  // to 20.7 becomes x0 = 10 and x1 = 21, covering pixels 10 to 20. The loops below index memory
  // with these values and rely on the clamping.
  int x0 = std::clamp(static_cast<int>(std::floor(cx0)), 0, bitmap->width);
  int y0 = std::clamp(static_cast<int>(std::floor(cy0)), 0, bitmap->height);
  int x1 = std::clamp(static_cast<int>(std::ceil(cx1)), 0, bitmap->width);
  int y1 = std::clamp(static_cast<int>(std::ceil(cy1)), 0, bitmap->height);
  if (x0 >= x1 || y0 >= y1) return;

  // 32-bit bitmaps are drawn in place; the others through a 32-bit copy.
  const bool direct = (bitmap->format == FPDFBitmap_BGRA || bitmap->format == FPDFBitmap_BGRx) &&
                      bitmap->stride % 4 == 0 && reinterpret_cast<std::uintptr_t>(bitmap->buffer) % 4 == 0;
  std::vector<unsigned char> scratch;
  unsigned char* pixels = bitmap->buffer;
  int stride = bitmap->stride;
  // Cairo stores a pixel as a native 32-bit word with blue in the low byte, which on little-endian
  // machines is the B, G, R, A byte order used here.
  cairo_format_t cairo_format = bitmap->format == FPDFBitmap_BGRA ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  if (!direct) {
    // The copy spans the full bitmap, not just the clip, so the same pixel coordinates and matrix
    // fit both buffers.
    stride = bitmap->width * 4;
    scratch.assign(static_cast<std::size_t>(stride) * bitmap->height, 0xFF);
    pixels = scratch.data();
    cairo_format = CAIRO_FORMAT_RGB24;
    const int bpp = bytes_per_pixel(bitmap->format);
    // The existing pixels are copied in because the page is painted over them. Otherwise areas the
    // page leaves unpainted would come back as the 0xFF filling.
    for (int y = y0; y < y1; ++y) {
      const unsigned char* src = bitmap->buffer + static_cast<std::size_t>(y) * bitmap->stride;
      unsigned char* dst = pixels + static_cast<std::size_t>(y) * stride;
      for (int x = x0; x < x1; ++x) {
        const unsigned char* s = src + x * bpp;
        unsigned char* d = dst + x * 4;
        if (bpp == 1) d[0] = d[1] = d[2] = s[0];
        else d[0] = s[0], d[1] = s[1], d[2] = s[2];
        d[3] = 0xFF;
      }
    }
  } else if (bitmap->format == FPDFBitmap_BGRA) {
    // Covers exactly the rectangle that is converted back after drawing. If the two differed,
    // translucent pixels would be left with scaled colours.
    for (int y = y0; y < y1; ++y) premultiply(pixels + static_cast<std::size_t>(y) * stride + x0 * 4, x1 - x0);
  }

  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(pixels, cairo_format, bitmap->width, bitmap->height, stride);
  // When cairo refuses the surface, the drawing is skipped, but the loops below still run and undo
  // the premultiplying.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(surface);
    // The clip is set before the matrix because its numbers are bitmap pixels; under the page
    // matrix they would be read as page points.
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_set_matrix(cr, &matrix);
    // FPDF_PRINTING selects poppler's print rendering even with FPDF_ANNOT, which then adds the
    // markup annotations. The screen renderer runs for FPDF_ANNOT without FPDF_PRINTING.
    if (flags & FPDF_PRINTING)
      poppler_page_render_for_printing_with_options(
          page->page, cr, (flags & FPDF_ANNOT) ? POPPLER_PRINT_MARKUP_ANNOTS : POPPLER_PRINT_DOCUMENT);
    else if (flags & FPDF_ANNOT)
      poppler_page_render(page->page, cr);
    else
      poppler_page_render_for_printing_with_options(page->page, cr, POPPLER_PRINT_DOCUMENT);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so it has to be flushed before the pixels are read directly.
    cairo_surface_flush(surface);
  }
  cairo_surface_destroy(surface);

  for (int y = y0; y < y1; ++y) {
    unsigned char* row = pixels + static_cast<std::size_t>(y) * stride;
    // Comes before the colour changes below, so that they work on straight values.
    if (cairo_format == CAIRO_FORMAT_ARGB32) unpremultiply(row + x0 * 4, x1 - x0);
    for (int x = x0; x < x1; ++x) {
      unsigned char* p = row + x * 4;
      // Cairo leaves the fourth byte of RGB24 undefined, so it is set to opaque.
      if (cairo_format == CAIRO_FORMAT_RGB24) p[3] = 0xFF;
      // Grey has to come before the byte swap, because gray_of expects blue first.
      if (flags & FPDF_GRAYSCALE) p[0] = p[1] = p[2] = gray_of(p[0], p[1], p[2]);
      if (flags & FPDF_REVERSE_BYTE_ORDER) std::swap(p[0], p[2]);
    }
  }

  // Writes back just the clipped rectangle, so pixels outside it and the row padding keep their
  // contents.
  if (!direct) {
    const int bpp = bytes_per_pixel(bitmap->format);
    for (int y = y0; y < y1; ++y) {
      const unsigned char* src = pixels + static_cast<std::size_t>(y) * stride;
      unsigned char* dst = bitmap->buffer + static_cast<std::size_t>(y) * bitmap->stride;
      for (int x = x0; x < x1; ++x) {
        const unsigned char* s = src + x * 4;
        unsigned char* d = dst + x * bpp;
        if (bpp == 1) d[0] = gray_of(s[0], s[1], s[2]);
        else d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    }
  }
}

}  // namespace

extern "C" {

// Nothing needs setting up or tearing down, since each load creates its own poppler objects. Both
// functions exist so that callers can bind and call them.
void FPDF_InitLibrary(void) {}
void FPDF_DestroyLibrary(void) {}

FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password) {
  // A null buffer is accepted only with size 0; that case goes on to poppler, which decides
  // whether it can be opened.
  if (!data_buf && size > 0) {
    g_last_error = FPDF_ERR_FILE;
    return nullptr;
  }
  // Wraps the memory without copying it, so releasing this object does not free the caller's
  // buffer.
  GBytes* bytes = g_bytes_new_static(data_buf ? data_buf : "", size);
  GError* error = nullptr;
  PopplerDocument* doc = nullptr;
  // The test is for a null pointer, so an empty password also takes the stream path.
  if (password) {
    // Poppler 22's from-bytes and from-data paths crash retrying a rejected
    // password; the stream path does not.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    doc = poppler_document_new_from_stream(stream, static_cast<goffset>(size), password, nullptr, &error);
    g_object_unref(stream);
  } else {
    doc = poppler_document_new_from_bytes(bytes, nullptr, &error);
  }
  if (!doc) {
    // The code is taken from the error before it is freed. The bytes are released here too, as no
    // Document will exist to do it.
    g_last_error = error_from_poppler(error);
    if (error) g_error_free(error);
    g_bytes_unref(bytes);
    return nullptr;
  }
  // Clears the code of an earlier failed load.
  g_last_error = FPDF_ERR_SUCCESS;
  auto* document = new Document{doc, bytes};
  return reinterpret_cast<FPDF_DOCUMENT>(document);
}

FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data_buf, int size, FPDF_BYTESTRING password) {
  // Checked before the cast, which would turn -1 into the largest size_t.
  if (size < 0) {
    g_last_error = FPDF_ERR_FILE;
    return nullptr;
  }
  return FPDF_LoadMemDocument64(data_buf, static_cast<size_t>(size), password);
}

unsigned long FPDF_GetLastError(void) { return g_last_error; }

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  Document* d = as_document(document);
  if (!d) return;
  // The parsed document goes first and the bytes it was read from second.
  g_object_unref(d->doc);
  g_bytes_unref(d->bytes);
  delete d;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  Document* d = as_document(document);
  return d ? poppler_document_get_n_pages(d->doc) : 0;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  Document* d = as_document(document);
  // Pages count from 0, so a three-page document accepts 0, 1 and 2.
  if (!d || page_index < 0 || page_index >= poppler_document_get_n_pages(d->doc)) return nullptr;
  PopplerPage* p = poppler_document_get_page(d->doc, page_index);
  if (!p) return nullptr;
  auto* page = new Page{p};
  poppler_page_get_size(p, &page->width, &page->height);
  return reinterpret_cast<FPDF_PAGE>(page);
}

// Text pages made from this page must not be used for reading afterwards, as they still point at
// it.
void FPDF_ClosePage(FPDF_PAGE page) {
  Page* p = as_page(page);
  if (!p) return;
  g_object_unref(p->page);
  delete p;
}

float FPDF_GetPageWidthF(FPDF_PAGE page) { return page ? static_cast<float>(as_page(page)->width) : 0.0f; }
float FPDF_GetPageHeightF(FPDF_PAGE page) { return page ? static_cast<float>(as_page(page)->height) : 0.0f; }
double FPDF_GetPageWidth(FPDF_PAGE page) { return page ? as_page(page)->width : 0.0; }
double FPDF_GetPageHeight(FPDF_PAGE page) { return page ? as_page(page)->height : 0.0; }

FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) {
  if (!page) return nullptr;
  // No text is extracted yet; that waits for the first FPDFText_GetBoundedText call.
  return reinterpret_cast<FPDF_TEXTPAGE>(new TextPage{as_page(page), false, 0, 0, 0, 0, {}});
}

void FPDFText_ClosePage(FPDF_TEXTPAGE text_page) { delete as_text(text_page); }

// The rectangle is in page space (origin bottom-left), in either corner
// order; the count and the copy exclude/include the terminating NUL as PDFium's do.
int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right, double bottom,
                            unsigned short* buffer, int buflen) {
  TextPage* t = as_text(text_page);
  if (!t) return 0;
  const double h = t->page->height;
  PopplerRectangle area;
  // Sorts the corners and flips the vertical axis, because poppler measures from the top. On a
  // page 792 points high, top 700 and bottom 600 become y1 = 92 and y2 = 192.
  area.x1 = std::min(left, right);
  area.x2 = std::max(left, right);
  area.y1 = h - std::max(top, bottom);
  area.y2 = h - std::min(top, bottom);
  // An exact comparison of doubles is enough, since repeating a call with the same arguments
  // yields the same numbers.
  if (!t->cached || t->x1 != area.x1 || t->y1 != area.y1 || t->x2 != area.x2 || t->y2 != area.y2) {
    t->text = text_in_area(t->page, area);
    // Poppler ends the last line with a break; PDFium does not.
    if (!t->text.empty() && t->text.back() == u'\n') t->text.pop_back();
    t->cached = true;
    t->x1 = area.x1, t->y1 = area.y1, t->x2 = area.x2, t->y2 = area.y2;
  }
  // Capped one below the int maximum so that copied + 1 cannot overflow.
  const auto length = static_cast<int>(std::min<std::size_t>(t->text.size(), std::numeric_limits<int>::max() - 1));
  if (!buffer || buflen <= 0) return length;
  // For a text of 5 units, a buffer of 6 receives the text and a NUL and returns 6. A buffer of 5
  // returns 5 without a NUL, and one of 3 returns the first 3 units, also without one.
  const int copied = std::min(buflen, length);
  std::memcpy(buffer, t->text.data(), static_cast<std::size_t>(copied) * sizeof(unsigned short));
  if (copied < buflen) {
    buffer[copied] = 0;
    return copied + 1;
  }
  return copied;
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  const int bpp = bytes_per_pixel(format);
  if (width <= 0 || height <= 0 || bpp == 0) return nullptr;
  // Dividing first shows whether width * bpp fits in an int without doing the overflowing
  // multiplication.
  if (width > std::numeric_limits<int>::max() / bpp) return nullptr;
  const int min_stride = width * bpp;
  if (first_scan) {
    // The minimum is positive, so this also refuses zero and negative strides. Alignment is not
    // required, because render copes with unaligned rows through its copy.
    if (stride < min_stride) return nullptr;
  } else {
    // Rows start on 4-byte boundaries, as PDFium lays them out.
    if (min_stride > std::numeric_limits<int>::max() - 3) return nullptr;
    // A BGR row of 5 pixels needs 15 bytes and gets 16.
    stride = (min_stride + 3) / 4 * 4;
  }
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  // Dividing back reveals a product that wrapped around, which can happen where size_t has 32
  // bits.
  if (bytes / static_cast<std::size_t>(height) != static_cast<std::size_t>(stride)) return nullptr;
  auto* bitmap = new Bitmap{width, height, format, stride};
  if (first_scan) {
    bitmap->buffer = static_cast<unsigned char*>(first_scan);
  } else {
    // Zeroed memory makes a new BGRA bitmap fully transparent and the other formats black.
    bitmap->buffer = static_cast<unsigned char*>(std::calloc(bytes, 1));
    bitmap->owned = true;
    if (!bitmap->buffer) {
      delete bitmap;
      return nullptr;
    }
  }
  return reinterpret_cast<FPDF_BITMAP>(bitmap);
}

FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha) {
  return FPDFBitmap_CreateEx(width, height, alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGRx, nullptr, 0);
}

int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->format : FPDFBitmap_Unknown; }
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->buffer : nullptr; }
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->width : 0; }
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->height : 0; }
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? as_bitmap(bitmap)->stride : 0; }

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  Bitmap* b = as_bitmap(bitmap);
  if (!b) return;
  // Memory passed in by the caller is left for the caller to free.
  if (b->owned) std::free(b->buffer);
  delete b;
}

// color is 0xAARRGGBB.
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color) {
  Bitmap* b = as_bitmap(bitmap);
  // A zero or negative size is a failure and returns 0, while a rectangle wholly outside the
  // bitmap returns 1 further down with nothing drawn.
  if (!b || !b->buffer || width <= 0 || height <= 0) return 0;
  const long x0 = std::max(0L, static_cast<long>(left));
  const long y0 = std::max(0L, static_cast<long>(top));
  // Adding as long avoids int overflow where long is 64 bits. With left = -5 and width = 10, the
  // columns filled are 0 to 4.
  const long x1 = std::min(static_cast<long>(b->width), static_cast<long>(left) + width);
  const long y1 = std::min(static_cast<long>(b->height), static_cast<long>(top) + height);
  const auto a = static_cast<unsigned char>(color >> 24);
  const auto r = static_cast<unsigned char>(color >> 16);
  const auto g = static_cast<unsigned char>(color >> 8);
  const auto bl = static_cast<unsigned char>(color);
  if (x0 >= x1 || y0 >= y1) return 1;
  const int bpp = bytes_per_pixel(b->format);
  // One row is filled pixel by pixel, the others copied from it.
  unsigned char* first = b->buffer + static_cast<std::size_t>(y0) * b->stride + x0 * bpp;
  unsigned char* p = first;
  for (long x = x0; x < x1; ++x, p += bpp) {
    if (bpp == 1) {
      p[0] = gray_of(bl, g, r);
    } else {
      p[0] = bl, p[1] = g, p[2] = r;
      // The fill replaces pixels and does not blend, so BGRA stores the given alpha as it is. BGRx
      // ignores it and stores 0xFF.
      if (bpp == 4) p[3] = b->format == FPDFBitmap_BGRA ? a : 0xFF;
    }
  }
  // Covers the filled pixels alone, leaving row padding and neighbouring columns untouched.
  const auto row_bytes = static_cast<std::size_t>(x1 - x0) * bpp;
  for (long y = y0 + 1; y < y1; ++y)
    std::memcpy(b->buffer + static_cast<std::size_t>(y) * b->stride + x0 * bpp, first, row_bytes);
  return 1;
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags) {
  Page* p = as_page(page);
  // Negative sizes are let through and mirror the page. Zero is refused because it would give a
  // matrix that cannot be inverted.
  if (!bitmap || !p || size_x == 0 || size_y == 0 || p->width <= 0 || p->height <= 0) return;
  const double w = p->width, h = p->height;
  // Page point (x, y) → device; rotate counts quarter turns clockwise.
  cairo_matrix_t m;
  // The extra + 4 brings negative turns into range: -1 becomes 3. In case 1 the page's top-left
  // corner lands on the top-right corner of the target, and in case 2 on the bottom-right.
  switch (((rotate % 4) + 4) % 4) {
    case 1: cairo_matrix_init(&m, 0, size_y / w, -size_x / h, 0, start_x + size_x, start_y); break;
    case 2: cairo_matrix_init(&m, -size_x / w, 0, 0, -size_y / h, start_x + size_x, start_y + size_y); break;
    case 3: cairo_matrix_init(&m, 0, -size_y / w, size_x / h, 0, start_x, start_y + size_y); break;
    default: cairo_matrix_init(&m, size_x / w, 0, 0, size_y / h, start_x, start_y); break;
  }
  const double x_a = start_x, x_b = static_cast<double>(start_x) + size_x;
  const double y_a = start_y, y_b = static_cast<double>(start_y) + size_y;
  // The corners are sorted because a negative size puts the end before the start, and render
  // treats such a range as empty.
  render(as_bitmap(bitmap), p, m, std::min(x_a, x_b), std::min(y_a, y_b), std::max(x_a, x_b), std::max(y_a, y_b),
         flags);
}

// The matrix maps page points (top-left origin) to device pixels; the
// clipping rectangle is in device pixels.
void FPDF_RenderPageBitmapWithMatrix(FPDF_BITMAP bitmap, FPDF_PAGE page, const FS_MATRIX* matrix,
                                     const FS_RECTF* clipping, int flags) {
  Bitmap* b = as_bitmap(bitmap);
  Page* p = as_page(page);
  if (!b || !p) return;
  cairo_matrix_t m;
  // Without a matrix one page point becomes one pixel.
  if (matrix) cairo_matrix_init(&m, matrix->a, matrix->b, matrix->c, matrix->d, matrix->e, matrix->f);
  else cairo_matrix_init_identity(&m);
  // Inverting overwrites its argument, so a copy is tested. A matrix that flattens the page, such
  // as one of all zeros, would put the cairo context into an error state.
  cairo_matrix_t check = m;
  if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return;
  // Starts from the whole bitmap, and the clipping rectangle can only shrink it. Its corners may
  // come in either order.
  double x0 = 0, y0 = 0, x1 = b->width, y1 = b->height;
  if (clipping) {
    x0 = std::max(x0, static_cast<double>(std::min(clipping->left, clipping->right)));
    x1 = std::min(x1, static_cast<double>(std::max(clipping->left, clipping->right)));
    y0 = std::max(y0, static_cast<double>(std::min(clipping->top, clipping->bottom)));
    y1 = std::min(y1, static_cast<double>(std::max(clipping->top, clipping->bottom)));
  }
  render(b, p, m, x0, y0, x1, y1, flags);
}

FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* formInfo) {
  if (!document || !formInfo || formInfo->version < 1 || formInfo->version > 2) return nullptr;
  // Highlight colour and alpha keep their defaults until the setters below change them.
  return reinterpret_cast<FPDF_FORMHANDLE>(new Form{as_document(document), formInfo});
}

void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle) {
  Form* form = as_form(hHandle);
  if (!form) return;
  // Release runs while the form still exists, and the callback struct is not touched after it.
  if (form->info && form->info->Release) form->info->Release(form->info);
  delete form;
}

// The form keeps no state per page, so there is nothing to do when a page opens or closes.
void FORM_OnAfterLoadPage(FPDF_PAGE, FPDF_FORMHANDLE) {}
void FORM_OnBeforeClosePage(FPDF_PAGE, FPDF_FORMHANDLE) {}

// Form fields were already drawn with the page.
void FPDF_FFLDraw(FPDF_FORMHANDLE, FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) {}

// The field type is ignored, and one colour is kept for the whole form. A null handle is skipped.
void FPDF_SetFormFieldHighlightColor(FPDF_FORMHANDLE hHandle, int, unsigned long color) {
  if (Form* form = as_form(hHandle)) form->highlight_color = color;
}

void FPDF_SetFormFieldHighlightAlpha(FPDF_FORMHANDLE hHandle, unsigned char alpha) {
  if (Form* form = as_form(hHandle)) form->highlight_alpha = alpha;
}

}  // extern "C"
