#include "library/documents/pdf_reader.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "formats/image/png_encode.h"
#include "shell/platform/resource_dir.h"
#include "library/documents/pdf_engine.h"

namespace kiru::resume {
namespace {

// The engine's turns: a ticket lock, so callers get the engine in the order
// they asked for it. A document read page by page asks anew for each page
// and so lets any caller that arrived meanwhile go first.
class EngineTurns {
 public:
  void lock() {
    std::unique_lock hold(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(hold, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard hold(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

// Guards the binding and every call into it.
EngineTurns& engine_turns() {
  static EngineTurns turns;
  return turns;
}

// The process-wide binding: untried until the first PDF operation, then
// bound or failed for good.
struct PdfEngine {
  std::once_flag once;
  std::unique_ptr<PdfEngineBinding> binding;  // null after a failed load
  std::optional<std::filesystem::path> resource_dir;
  bool resource_dir_set = false;
};

PdfEngine& pdf_engine() {
  static PdfEngine instance;
  return instance;
}

// Binds the library on the first call; call during a turn of engine_turns().
// Null when the library could not be bound.
const PdfiumFunctions* load_pdfium() {
  auto& s = pdf_engine();
  std::call_once(s.once, [&s] {
    auto dir = s.resource_dir_set ? s.resource_dir : platform::resource_dir();
    auto loaded = PdfEngineBinding::load(dir);  // logs its own failure
    if (loaded) s.binding = std::move(*loaded);
  });
  return s.binding ? &s.binding->fn() : nullptr;
}

// One open document, its form environment, closed in the right order.
class OpenDocument {
 public:
  OpenDocument(const PdfiumFunctions& fn, pdfium::Document doc) : fn_(fn), doc_(doc) {
    form_ = fn_.FPDFDOC_InitFormFillEnvironment(doc_, &form_info_);
    if (form_) {
      // No highlight over form fields: the pictures are for reading, not editing.
      fn_.FPDF_SetFormFieldHighlightColor(form_, 0, 0xFFFFFFFF);
      fn_.FPDF_SetFormFieldHighlightAlpha(form_, 0);
    }
  }
  ~OpenDocument() {
    if (form_) fn_.FPDFDOC_ExitFormFillEnvironment(form_);
    fn_.FPDF_CloseDocument(doc_);
  }
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;

  pdfium::Document doc() const { return doc_; }
  pdfium::FormHandle form() const { return form_; }

 private:
  const PdfiumFunctions& fn_;
  pdfium::Document doc_;
  pdfium::FormFillInfo form_info_{};  // must outlive the form handle
  pdfium::FormHandle form_ = nullptr;
};

class OpenPage {
 public:
  OpenPage(const PdfiumFunctions& fn, const OpenDocument& doc, int index, bool with_form)
      : fn_(fn), form_(with_form ? doc.form() : nullptr), page_(fn.FPDF_LoadPage(doc.doc(), index)) {
    if (page_ && form_) fn_.FORM_OnAfterLoadPage(page_, form_);
  }
  ~OpenPage() {
    if (!page_) return;
    if (form_) fn_.FORM_OnBeforeClosePage(page_, form_);
    fn_.FPDF_ClosePage(page_);
  }
  OpenPage(const OpenPage&) = delete;
  OpenPage& operator=(const OpenPage&) = delete;

  explicit operator bool() const { return page_ != nullptr; }
  pdfium::Page get() const { return page_; }
  pdfium::FormHandle form() const { return form_; }

 private:
  const PdfiumFunctions& fn_;
  pdfium::FormHandle form_;
  pdfium::Page page_;
};

Result<std::unique_ptr<OpenDocument>> open_document(const PdfiumFunctions& fn, std::span<const std::uint8_t> bytes) {
  pdfium::Document doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (!doc) return error(fmt::format(fmt::runtime(kPdfOpenFailed), pdf_error_text(fn.FPDF_GetLastError())));
  return std::make_unique<OpenDocument>(fn, doc);
}

// An open document whose every use, its opening and closing included, runs
// in a turn of the engine's of its own.
class DocumentInTurns {
 public:
  explicit DocumentInTurns(std::span<const std::uint8_t> bytes) {
    std::lock_guard turn(engine_turns());
    fn_ = load_pdfium();
    if (!fn_) {
      failure_ = std::string(kPdfEngineUnavailable);
      return;
    }
    auto doc = open_document(*fn_, bytes);
    if (!doc) {
      failure_ = doc.error();
      return;
    }
    doc_ = std::move(*doc);
  }
  ~DocumentInTurns() {
    if (!doc_) return;
    std::lock_guard turn(engine_turns());
    doc_.reset();
  }
  DocumentInTurns(const DocumentInTurns&) = delete;
  DocumentInTurns& operator=(const DocumentInTurns&) = delete;

  // Why it did not open, or nothing.
  const std::optional<std::string>& failure() const { return failure_; }

  // `step(functions, document)` during one turn.
  template <class Step>
  auto in_turn(Step&& step) {
    std::lock_guard turn(engine_turns());
    return step(*fn_, *doc_);
  }

 private:
  const PdfiumFunctions* fn_ = nullptr;
  std::unique_ptr<OpenDocument> doc_;
  std::optional<std::string> failure_;
};

// The text of one page, or nullopt when it has no text layer at all.
std::optional<std::string> page_text(const PdfiumFunctions& fn, pdfium::Page page) {
  pdfium::TextPage text = fn.FPDFText_LoadPage(page);
  if (!text) return std::nullopt;
  const double width = fn.FPDF_GetPageWidthF(page);
  const double height = fn.FPDF_GetPageHeightF(page);
  std::string out;
  const int count = fn.FPDFText_GetBoundedText(text, 0, 0, width, height, nullptr, 0);
  if (count > 0) {
    std::vector<std::uint16_t> units(static_cast<std::size_t>(count));
    int copied = fn.FPDFText_GetBoundedText(text, 0, 0, width, height, units.data(), count);
    units.resize(static_cast<std::size_t>(std::clamp(copied, 0, count)));
    while (!units.empty() && units.back() == 0) units.pop_back();
    // Text that is not valid UTF-16 is dropped; the page still ends its line.
    if (auto utf8 = utf16_to_utf8(units)) out = std::move(*utf8);
  }
  fn.FPDFText_ClosePage(text);
  return out;
}

// The bitmap's pixels as packed 8-bit RGBA; nullopt for a format we cannot read.
std::optional<std::vector<std::uint8_t>> to_rgba(const PdfiumFunctions& fn, pdfium::Bitmap bitmap) {
  const int format = fn.FPDFBitmap_GetFormat(bitmap);
  const int width = fn.FPDFBitmap_GetWidth(bitmap);
  const int height = fn.FPDFBitmap_GetHeight(bitmap);
  const int stride = fn.FPDFBitmap_GetStride(bitmap);
  const auto* buffer = static_cast<const std::uint8_t*>(fn.FPDFBitmap_GetBuffer(bitmap));
  int bpp = 0;
  switch (format) {
    case pdfium::kBitmapGray: bpp = 1; break;
    case pdfium::kBitmapBgr: bpp = 3; break;
    case pdfium::kBitmapBgrx:
    case pdfium::kBitmapBgra: bpp = 4; break;
    default: return std::nullopt;
  }
  if (!buffer || width <= 0 || height <= 0 || stride < width * bpp) return std::nullopt;

  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* out = rgba.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = buffer + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += bpp, out += 4) {
      if (bpp == 1) {
        out[0] = out[1] = out[2] = p[0];
        out[3] = 0xFF;
      } else {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = format == pdfium::kBitmapBgra ? p[3] : 0xFF;
      }
    }
  }
  return rgba;
}

// The page drawn `width` pixels wide on white, as a PNG; nullopt on any failure.
std::optional<std::vector<std::uint8_t>> render_page(const PdfiumFunctions& fn, const OpenPage& page, int width) {
  const double page_w = fn.FPDF_GetPageWidthF(page.get());
  const double page_h = fn.FPDF_GetPageHeightF(page.get());
  if (!std::isfinite(page_w) || !std::isfinite(page_h) || page_w <= 0 || page_h <= 0) return std::nullopt;
  const double scaled = std::round(width * page_h / page_w);
  if (!(scaled <= kMaxRenderHeight)) return std::nullopt;
  const int height = std::max(1, static_cast<int>(scaled));

  pdfium::Bitmap bitmap = fn.FPDFBitmap_Create(width, height, 0);
  if (!bitmap) return std::nullopt;
  fn.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
  fn.FPDF_RenderPageBitmap(bitmap, page.get(), 0, 0, width, height, 0, pdfium::kRenderAnnotations);
  if (page.form())
    fn.FPDF_FFLDraw(page.form(), bitmap, page.get(), 0, 0, width, height, 0, pdfium::kRenderAnnotations);
  auto rgba = to_rgba(fn, bitmap);
  const int out_w = fn.FPDFBitmap_GetWidth(bitmap);
  const int out_h = fn.FPDFBitmap_GetHeight(bitmap);
  fn.FPDFBitmap_Destroy(bitmap);
  if (!rgba) return std::nullopt;
  auto png = image::encode_png_rgba(*rgba, static_cast<std::uint32_t>(out_w), static_cast<std::uint32_t>(out_h));
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

void set_pdf_resource_dir(std::filesystem::path dir) {
  std::lock_guard lock(engine_turns());
  pdf_engine().resource_dir = std::move(dir);
  pdf_engine().resource_dir_set = true;
}

std::string_view pdf_error_text(unsigned long code) {
  switch (code) {
    case pdfium::kErrFile: return "file not found or could not be opened";
    case pdfium::kErrFormat: return "file not in PDF format or corrupted";
    case pdfium::kErrPassword: return "password required or incorrect password";
    case pdfium::kErrSecurity: return "unsupported security scheme";
    case pdfium::kErrPage: return "page not found or content error";
    default: return "unknown error";
  }
}

std::optional<std::string> utf16_to_utf8(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Result<PdfText> extract_pdf_text(std::span<const std::uint8_t> bytes, const PdfTextOptions& options) {
  DocumentInTurns doc(bytes);
  if (doc.failure()) return error(*doc.failure());
  const int pages = doc.in_turn([](const PdfiumFunctions& fn, const OpenDocument& d) { return fn.FPDF_GetPageCount(d.doc()); });
  if (pages > options.max_pages) return error(fmt::format(fmt::runtime(kPdfTooManyPages), pages, options.max_pages));

  PdfText result;
  // Until a page cannot be loaded (past the last one, or a broken page).
  for (int index = 0; index < options.max_pages; ++index) {
    auto text = doc.in_turn([index](const PdfiumFunctions& fn, const OpenDocument& d) -> std::optional<std::optional<std::string>> {
      OpenPage page(fn, d, index, false);
      if (!page) return std::nullopt;  // past the last page
      return std::optional<std::optional<std::string>>(std::in_place, page_text(fn, page.get()));
    });
    if (!text) break;
    if (*text) {
      result.text += **text;
      result.text += '\n';
    }
    if (options.on_page) options.on_page(index + 1);
    if (result.text.size() > options.max_text_bytes) return error(document_text_too_long());
  }
  result.thumbnail = doc.in_turn([](const PdfiumFunctions& fn, const OpenDocument& d) -> std::optional<std::vector<std::uint8_t>> {
    OpenPage first(fn, d, 0, true);
    if (!first) return std::nullopt;
    return render_page(fn, first, kThumbnailWidth);
  });
  return result;
}

Result<std::vector<std::vector<std::uint8_t>>> render_pdf_pages(std::span<const std::uint8_t> bytes) {
  DocumentInTurns doc(bytes);
  if (doc.failure()) return error(*doc.failure());

  std::vector<std::vector<std::uint8_t>> pages;
  for (int index = 0; index < kMaxTranscribedPages; ++index) {
    auto png = doc.in_turn([index](const PdfiumFunctions& fn, const OpenDocument& d) -> std::optional<std::optional<std::vector<std::uint8_t>>> {
      OpenPage page(fn, d, index, true);
      if (!page) return std::nullopt;  // past the last page
      return std::optional<std::optional<std::vector<std::uint8_t>>>(std::in_place,
                                                                     render_page(fn, page, kTranscriptionWidth));
    });
    if (!png) break;
    if (*png) pages.push_back(std::move(**png));
  }
  return pages;
}

}  // namespace kiru::resume
