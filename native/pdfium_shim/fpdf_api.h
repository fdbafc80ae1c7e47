/*
 * Declares a C boundary for loading a PDF from memory, opening its pages, reading text inside a
 * rectangle and drawing into bitmaps. A caller goes from document to page, then to a text page or
 * a bitmap, and gives each handle back through its own close or destroy call. A text page points
 * at its page, and a form handle at its document and callback struct, so those must outlive it.
 * Failure shows as a NULL handle or a zero, and loading a document also leaves a code for
 * FPDF_GetLastError.
 */
#pragma once
// The part of the PDFium C interface this library provides, with PDFium's
// names, signatures and calling semantics, so a program that binds PDFium by
// symbol name can load this file instead. Handles are opaque pointers.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Keeps these symbols visible even in a build that hides symbols by default; lookup by name
// depends on it.
#define FPDF_EXPORT __attribute__((visibility("default")))

// Each handle points to a struct type of its own, so the compiler rejects a page passed where a
// document is expected.
typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_textpage_t__* FPDF_TEXTPAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_form_handle_t__* FPDF_FORMHANDLE;

typedef int FPDF_BOOL;
// The width follows the platform's unsigned long, 64 bits on LP64 systems; colours use the low 32
// bits.
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;
typedef const char* FPDF_STRING;
typedef const unsigned short* FPDF_WIDESTRING;

// Maps x to a*x + c*y + e and y to b*x + d*y + f. With a = d = 2, b = c = 0, e = 10 and f = 20,
// the point (5, 5) lands on (20, 30).
typedef struct _FS_MATRIX_ {
  float a, b, c, d, e, f;
} FS_MATRIX;

typedef struct _FS_RECTF_ {
  float left, top, right, bottom;
} FS_RECTF;

typedef struct _FPDF_SYSTEMTIME {
  unsigned short wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} FPDF_SYSTEMTIME;

typedef void (*TimerCallback)(int idEvent);

// Version 1 of the form-fill callbacks; every callback may be NULL.
typedef struct _FPDF_FORMFILLINFO {
  // FPDFDOC_InitFormFillEnvironment accepts 1 or 2 here and returns NULL for other values.
  int version;
  // Called by FPDFDOC_ExitFormFillEnvironment, the last time the library uses this struct.
  void (*Release)(struct _FPDF_FORMFILLINFO* pThis);
  // The library does not call this or the callbacks after it. Their order still matters, because
  // callers fill the struct by its binary layout.
  void (*FFI_Invalidate)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, double left, double top, double right,
                         double bottom);
  void (*FFI_OutputSelectedRect)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, double left, double top,
                                 double right, double bottom);
  void (*FFI_SetCursor)(struct _FPDF_FORMFILLINFO* pThis, int nCursorType);
  int (*FFI_SetTimer)(struct _FPDF_FORMFILLINFO* pThis, int uElapse, TimerCallback lpTimerFunc);
  void (*FFI_KillTimer)(struct _FPDF_FORMFILLINFO* pThis, int nTimerID);
  FPDF_SYSTEMTIME (*FFI_GetLocalTime)(struct _FPDF_FORMFILLINFO* pThis);
  void (*FFI_OnChange)(struct _FPDF_FORMFILLINFO* pThis);
  FPDF_PAGE (*FFI_GetPage)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document, int nPageIndex);
  FPDF_PAGE (*FFI_GetCurrentPage)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document);
  int (*FFI_GetRotation)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page);
  void (*FFI_ExecuteNamedAction)(struct _FPDF_FORMFILLINFO* pThis, FPDF_BYTESTRING namedAction);
  void (*FFI_SetTextFieldFocus)(struct _FPDF_FORMFILLINFO* pThis, FPDF_WIDESTRING value, FPDF_DWORD valueLen,
                                FPDF_BOOL is_focus);
  void (*FFI_DoURIAction)(struct _FPDF_FORMFILLINFO* pThis, FPDF_BYTESTRING bsURI);
  void (*FFI_DoGoToAction)(struct _FPDF_FORMFILLINFO* pThis, int nPageIndex, int zoomMode, float* fPosArray,
                           int sizeofArray);
  void* m_pJsPlatform;
} FPDF_FORMFILLINFO;

// FPDF_GetLastError codes.
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
// Also set when the arguments are unusable: a NULL buffer with a nonzero size, or a negative size.
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
// Poppler reported the document as encrypted, so the password was missing or not accepted.
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
// Loading a page does not set this; a bad index shows only as a NULL page.
#define FPDF_ERR_PAGE 6

// Rendering flags.
#define FPDF_ANNOT 0x01
// The renderer does not look at this flag or at FPDF_NO_NATIVETEXT.
#define FPDF_LCD_TEXT 0x02
#define FPDF_NO_NATIVETEXT 0x04
#define FPDF_GRAYSCALE 0x08
// Swaps the first and third colour bytes of the drawn area, so BGRA comes out as RGBA.
#define FPDF_REVERSE_BYTE_ORDER 0x10
#define FPDF_PRINTING 0x800

// Bitmap formats.
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

// Form field types for the highlight colour (0 = all types).
#define FPDF_FORMFIELD_UNKNOWN 0

FPDF_EXPORT void FPDF_InitLibrary(void);
FPDF_EXPORT void FPDF_DestroyLibrary(void);
// The data is read in place, not copied, so the buffer must stay valid and unchanged until
// FPDF_CloseDocument.
FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password);
FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data_buf, int size, FPDF_BYTESTRING password);
// Tells how the latest load went; a successful load resets it, and other calls leave it alone.
FPDF_EXPORT unsigned long FPDF_GetLastError(void);
FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document);
FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document);
FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page);
FPDF_EXPORT double FPDF_GetPageWidth(FPDF_PAGE page);
FPDF_EXPORT double FPDF_GetPageHeight(FPDF_PAGE page);

FPDF_EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
FPDF_EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
// Call it with a NULL buffer to get the length in 16-bit units without the NUL, then again with
// room for one unit more.
FPDF_EXPORT int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right,
                                        double bottom, unsigned short* buffer, int buflen);

FPDF_EXPORT FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha);
// The stride is ignored when first_scan is NULL, as the library then allocates and lays out the
// rows itself.
FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
FPDF_EXPORT int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);
FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                          FPDF_DWORD color);
FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                                       int size_y, int rotate, int flags);
FPDF_EXPORT void FPDF_RenderPageBitmapWithMatrix(FPDF_BITMAP bitmap, FPDF_PAGE page, const FS_MATRIX* matrix,
                                                 const FS_RECTF* clipping, int flags);

// The formInfo pointer is kept, so the struct must live until the matching exit call.
FPDF_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* formInfo);
FPDF_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle);
FPDF_EXPORT void FORM_OnAfterLoadPage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
FPDF_EXPORT void FORM_OnBeforeClosePage(FPDF_PAGE page, FPDF_FORMHANDLE hHandle);
FPDF_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                              int size_x, int size_y, int rotate, int flags);
FPDF_EXPORT void FPDF_SetFormFieldHighlightColor(FPDF_FORMHANDLE hHandle, int fieldType, unsigned long color);
FPDF_EXPORT void FPDF_SetFormFieldHighlightAlpha(FPDF_FORMHANDLE hHandle, unsigned char alpha);

#ifdef __cplusplus
}
#endif
