#pragma once
// The PDF engine: a PDFium library found beside the program and bound by
// symbol name at run time. Only the C functions listed in PdfiumFunctions
// are used; a library that lacks one of them is refused.
//
// Where the library is looked for, given the resource folder R (on Linux
// "<folder of the executable>/resources", see platform::resource_dir()):
//   1. parent(R)/Frameworks   (the build tree's and an installed copy's own folder)
//   2. R/resources
//   3. R
// The first folder holding the file wins.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiru::resume {

// PDFium's handles and structures, as its C interface documents them.
namespace pdfium {

using Document = struct fpdf_document_t__*;
using Page = struct fpdf_page_t__*;
using TextPage = struct fpdf_textpage_t__*;
using Bitmap = struct fpdf_bitmap_t__*;
using FormHandle = struct fpdf_form_handle_t__*;
using Bool = int;
using Dword = unsigned long;

struct Matrix {
  float a, b, c, d, e, f;
};
struct RectF {
  float left, top, right, bottom;
};

// FPDF_FORMFILLINFO, version 1, with every callback left empty: we only draw.
struct FormFillInfo {
  int version = 1;
  void* release = nullptr;
  void* invalidate = nullptr;
  void* output_selected_rect = nullptr;
  void* set_cursor = nullptr;
  void* set_timer = nullptr;
  void* kill_timer = nullptr;
  void* get_local_time = nullptr;
  void* on_change = nullptr;
  void* get_page = nullptr;
  void* get_current_page = nullptr;
  void* get_rotation = nullptr;
  void* execute_named_action = nullptr;
  void* set_text_field_focus = nullptr;
  void* do_uri_action = nullptr;
  void* do_go_to_action = nullptr;
  void* js_platform = nullptr;
};

inline constexpr unsigned long kErrSuccess = 0;
inline constexpr unsigned long kErrUnknown = 1;
inline constexpr unsigned long kErrFile = 2;
inline constexpr unsigned long kErrFormat = 3;
inline constexpr unsigned long kErrPassword = 4;
inline constexpr unsigned long kErrSecurity = 5;
inline constexpr unsigned long kErrPage = 6;

inline constexpr int kRenderAnnotations = 0x01;  // FPDF_ANNOT

inline constexpr int kBitmapGray = 1;
inline constexpr int kBitmapBgr = 2;
inline constexpr int kBitmapBgrx = 3;
inline constexpr int kBitmapBgra = 4;

}  // namespace pdfium

struct PdfiumFunctions {
  void (*FPDF_InitLibrary)();
  pdfium::Document (*FPDF_LoadMemDocument64)(const void* data, std::size_t size, const char* password);
  unsigned long (*FPDF_GetLastError)();
  void (*FPDF_CloseDocument)(pdfium::Document);
  int (*FPDF_GetPageCount)(pdfium::Document);
  pdfium::Page (*FPDF_LoadPage)(pdfium::Document, int index);
  void (*FPDF_ClosePage)(pdfium::Page);
  float (*FPDF_GetPageWidthF)(pdfium::Page);
  float (*FPDF_GetPageHeightF)(pdfium::Page);
  pdfium::TextPage (*FPDFText_LoadPage)(pdfium::Page);
  int (*FPDFText_GetBoundedText)(pdfium::TextPage, double left, double top, double right, double bottom,
                                 unsigned short* buffer, int buflen);
  void (*FPDFText_ClosePage)(pdfium::TextPage);
  pdfium::Bitmap (*FPDFBitmap_Create)(int width, int height, int alpha);
  pdfium::Bool (*FPDFBitmap_FillRect)(pdfium::Bitmap, int left, int top, int width, int height, pdfium::Dword color);
  void* (*FPDFBitmap_GetBuffer)(pdfium::Bitmap);
  int (*FPDFBitmap_GetStride)(pdfium::Bitmap);
  int (*FPDFBitmap_GetFormat)(pdfium::Bitmap);
  int (*FPDFBitmap_GetWidth)(pdfium::Bitmap);
  int (*FPDFBitmap_GetHeight)(pdfium::Bitmap);
  void (*FPDFBitmap_Destroy)(pdfium::Bitmap);
  void (*FPDF_RenderPageBitmap)(pdfium::Bitmap, pdfium::Page, int start_x, int start_y, int size_x, int size_y,
                                int rotate, int flags);
  void (*FPDF_RenderPageBitmapWithMatrix)(pdfium::Bitmap, pdfium::Page, const pdfium::Matrix*,
                                          const pdfium::RectF* clipping, int flags);
  pdfium::FormHandle (*FPDFDOC_InitFormFillEnvironment)(pdfium::Document, pdfium::FormFillInfo*);
  void (*FPDFDOC_ExitFormFillEnvironment)(pdfium::FormHandle);
  void (*FORM_OnAfterLoadPage)(pdfium::Page, pdfium::FormHandle);
  void (*FORM_OnBeforeClosePage)(pdfium::Page, pdfium::FormHandle);
  void (*FPDF_FFLDraw)(pdfium::FormHandle, pdfium::Bitmap, pdfium::Page, int start_x, int start_y, int size_x,
                       int size_y, int rotate, int flags);
  void (*FPDF_SetFormFieldHighlightColor)(pdfium::FormHandle, int field_type, unsigned long color);
  void (*FPDF_SetFormFieldHighlightAlpha)(pdfium::FormHandle, unsigned char alpha);
};

#ifdef __APPLE__
inline constexpr std::string_view kPdfiumLibraryName = "libpdfium.dylib";
#else
inline constexpr std::string_view kPdfiumLibraryName = "libpdfium.so";
#endif

// One bound PDFium library. Never unloaded: PDFium cannot be re-initialised.
class PdfEngineBinding {
 public:
  // The folders searched for the library, in order.
  static std::vector<std::filesystem::path> candidate_dirs(const std::filesystem::path& resource_dir);

  // Finds the library under `resource_dir`, opens it (local, lazy binding),
  // resolves every function and calls FPDF_InitLibrary. On failure logs
  // "Failed to load PDFium library at {path}: {error}" at error level under
  // "app_lib::resume" and answers that same line. No resource folder (nullopt)
  // fails too.
  static Result<std::unique_ptr<PdfEngineBinding>> load(const std::optional<std::filesystem::path>& resource_dir);

  const PdfiumFunctions& fn() const { return fn_; }
  const std::filesystem::path& library_path() const { return path_; }

 private:
  PdfEngineBinding(std::filesystem::path path, const PdfiumFunctions& fn) : path_(std::move(path)), fn_(fn) {}

  std::filesystem::path path_;
  PdfiumFunctions fn_;
};

}  // namespace kiru::resume
