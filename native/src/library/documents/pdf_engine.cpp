/*
 * Finds the PDFium shared library on disk, opens it and fills a table of function pointers by
 * symbol name. The load walks the candidate folders in order, settles on the first one where the
 * file exists, and hands out a binding only after each symbol is resolved and the library
 * initialised. Failures on the way are logged and returned as the same line. Nothing here locks or
 * remembers an earlier load, so a second call would initialise PDFium again; loading once is up to
 * the caller.
 */
#include "library/documents/pdf_engine.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/logging/log.h"

namespace kiru::resume {
namespace {

constexpr std::string_view kLogTarget = "app_lib::resume";

// Leaves `slot` untouched on failure and records only the first name that fails, so the message
// stays short.
template <class F>
bool bind(void* library, const char* name, F& slot, std::string& missing) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) {
    if (missing.empty()) missing = fmt::format("missing symbol {}", name);
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Error failure(const std::filesystem::path& path, std::string_view reason) {
  std::string line = fmt::format("Failed to load PDFium library at {}: {}", path.string(), reason);
  log::target(kLogTarget)->error("{}", line);
  return error(std::move(line));
}

}  // namespace

// For "/opt/app/resources/" the result is "/opt/app/Frameworks", "/opt/app/resources/resources",
// "/opt/app/resources".
std::vector<std::filesystem::path> PdfEngineBinding::candidate_dirs(const std::filesystem::path& resource_dir) {
  std::vector<std::filesystem::path> dirs;
  // A trailing separator would make the folder its own parent.
  std::filesystem::path dir = resource_dir;
  if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
  if (dir.has_parent_path() && dir.parent_path() != dir) dirs.push_back(dir.parent_path() / "Frameworks");
  dirs.push_back(dir / "resources");
  dirs.push_back(dir);
  return dirs;
}

Result<std::unique_ptr<PdfEngineBinding>> PdfEngineBinding::load(
    const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return failure(kPdfiumLibraryName, "resource directory not found");

  std::filesystem::path path;
  for (const auto& dir : candidate_dirs(*resource_dir)) {
    path = dir / kPdfiumLibraryName;
    std::error_code ec;
    // The first existing file ends the search: if it then fails to open or lacks a symbol, later
    // folders are not tried.
    if (std::filesystem::exists(path, ec)) break;
    // An empty path after the loop is what marks "not found".
    path.clear();
  }
  if (path.empty()) return failure(candidate_dirs(*resource_dir).back() / kPdfiumLibraryName, "file not found");

  ::dlerror();
  void* library = ::dlopen(path.c_str(), RTLD_LOCAL | RTLD_LAZY);
  if (!library) {
    const char* reason = ::dlerror();
    return failure(path, reason ? reason : "the library could not be opened");
  }

  PdfiumFunctions fn{};
  std::string missing;
#define KIRU_BIND(name) bind(library, #name, fn.name, missing)
  // A plain & does not short-circuit, so each symbol is looked up even after a failure.
  bool ok = KIRU_BIND(FPDF_InitLibrary) & KIRU_BIND(FPDF_LoadMemDocument64) & KIRU_BIND(FPDF_GetLastError) &
            KIRU_BIND(FPDF_CloseDocument) & KIRU_BIND(FPDF_GetPageCount) & KIRU_BIND(FPDF_LoadPage) &
            KIRU_BIND(FPDF_ClosePage) & KIRU_BIND(FPDF_GetPageWidthF) & KIRU_BIND(FPDF_GetPageHeightF) &
            KIRU_BIND(FPDFText_LoadPage) & KIRU_BIND(FPDFText_GetBoundedText) & KIRU_BIND(FPDFText_ClosePage) &
            KIRU_BIND(FPDFBitmap_Create) & KIRU_BIND(FPDFBitmap_FillRect) & KIRU_BIND(FPDFBitmap_GetBuffer) &
            KIRU_BIND(FPDFBitmap_GetStride) & KIRU_BIND(FPDFBitmap_GetFormat) & KIRU_BIND(FPDFBitmap_GetWidth) &
            KIRU_BIND(FPDFBitmap_GetHeight) & KIRU_BIND(FPDFBitmap_Destroy) & KIRU_BIND(FPDF_RenderPageBitmap) &
            KIRU_BIND(FPDF_RenderPageBitmapWithMatrix) & KIRU_BIND(FPDFDOC_InitFormFillEnvironment) &
            KIRU_BIND(FPDFDOC_ExitFormFillEnvironment) & KIRU_BIND(FORM_OnAfterLoadPage) &
            KIRU_BIND(FORM_OnBeforeClosePage) & KIRU_BIND(FPDF_FFLDraw) &
            KIRU_BIND(FPDF_SetFormFieldHighlightColor) & KIRU_BIND(FPDF_SetFormFieldHighlightAlpha);
#undef KIRU_BIND
  if (!ok) {
    ::dlclose(library);
    return failure(path, missing);
  }

  // Called only once the whole table is bound; until then the library can still be closed again.
  fn.FPDF_InitLibrary();
  // The handle stays open for the life of the process.
  return std::unique_ptr<PdfEngineBinding>(new PdfEngineBinding(std::move(path), fn));
}

}  // namespace kiru::resume
