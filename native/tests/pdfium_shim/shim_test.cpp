// The bundled PDF engine, through its PDFium-style C interface.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fpdf_api.h"
#include "support/pdf_fixtures.h"
#include "support/temp_files.h"

namespace {

using kiru::testing::make_pdf;
using kiru::testing::make_text_pdf;

// Gives the tests one initialised library: gtest runs SetUpTestSuite once, before the first of
// them, as the other engine calls need it done.
class Shim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FPDF_InitLibrary(); }
};

// Opens a document from memory and closes it at scope end. The engine gets a pointer into `data`,
// the struct's own copy, so a temporary from make_pdf can be passed in. `data` is declared before
// `handle` because members are initialised in that order, and it is destroyed only after the
// destructor body has closed the handle. A failed load leaves `handle` null.
struct Doc {
  explicit Doc(const std::vector<std::uint8_t>& bytes, const char* password = nullptr)
      : data(bytes), handle(FPDF_LoadMemDocument64(data.data(), data.size(), password)) {}
  ~Doc() {
    if (handle) FPDF_CloseDocument(handle);
  }
  std::vector<std::uint8_t> data;
  FPDF_DOCUMENT handle;
};

// Asks twice: a null buffer yields the number of UTF-16 units, then a buffer of just that size
// receives them. With no spare unit, no terminator is written or counted. An area without text
// gives a count of 0 and an empty string.
std::u16string bounded_text(FPDF_TEXTPAGE text, double l, double t, double r, double b) {
  int count = FPDFText_GetBoundedText(text, l, t, r, b, nullptr, 0);
  std::u16string out(static_cast<std::size_t>(count), u'\0');
  int copied = FPDFText_GetBoundedText(text, l, t, r, b, reinterpret_cast<unsigned short*>(out.data()), count);
  out.resize(static_cast<std::size_t>(copied));
  return out;
}

TEST_F(Shim, OpensPagesAndReadsTheirTextWithPdfiumCountingRules) {
  Doc doc(make_pdf({{"Hello world"}, {"second", 842, 595}}));
  ASSERT_NE(doc.handle, nullptr);
  EXPECT_EQ(FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_SUCCESS));
  EXPECT_EQ(FPDF_GetPageCount(doc.handle), 2);
  EXPECT_EQ(FPDF_LoadPage(doc.handle, 2), nullptr);
  EXPECT_EQ(FPDF_LoadPage(doc.handle, -1), nullptr);

  FPDF_PAGE page = FPDF_LoadPage(doc.handle, 0);
  ASSERT_NE(page, nullptr);
  EXPECT_FLOAT_EQ(FPDF_GetPageWidthF(page), 595);
  EXPECT_FLOAT_EQ(FPDF_GetPageHeightF(page), 842);
  FPDF_TEXTPAGE text = FPDFText_LoadPage(page);
  ASSERT_NE(text, nullptr);

  // The count leaves out the terminator; a buffer with room gets one, counted in the result.
  EXPECT_EQ(FPDFText_GetBoundedText(text, 0, 0, 595, 842, nullptr, 0), 11);
  unsigned short exact[11];
  EXPECT_EQ(FPDFText_GetBoundedText(text, 0, 0, 595, 842, exact, 11), 11);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(exact), 11), u"Hello world");
  unsigned short roomy[16];
  // Filled with 0xFF first, so the zero at index 11 can only have come from the call. Top and
  // bottom are swapped against the calls above, yet the same whole page is meant: 11 units plus
  // the terminator make 12.
  std::memset(roomy, 0xFF, sizeof roomy);
  EXPECT_EQ(FPDFText_GetBoundedText(text, 0, 842, 595, 0, roomy, 16), 12);
  EXPECT_EQ(roomy[11], 0);
  unsigned short small[5];
  EXPECT_EQ(FPDFText_GetBoundedText(text, 0, 0, 595, 842, small, 5), 5);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(small), 5), u"Hello");

  // Page space has its origin at the bottom left: the line sits near the top.
  EXPECT_EQ(bounded_text(text, 0, 842, 595, 600), u"Hello world");
  // The baseline is drawn 120 points below the top, at 842 - 120 = 722 in page space, so the band
  // from 600 to 842 holds the line and this lower half does not.
  EXPECT_EQ(bounded_text(text, 0, 0, 595, 421), u"");
  FPDFText_ClosePage(text);
  FPDF_ClosePage(page);

  FPDF_PAGE landscape = FPDF_LoadPage(doc.handle, 1);
  ASSERT_NE(landscape, nullptr);
  EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(landscape), 842);
  EXPECT_DOUBLE_EQ(FPDF_GetPageHeight(landscape), 595);
  FPDF_ClosePage(landscape);
}

TEST_F(Shim, ReportsWhyADocumentDidNotOpen) {
  kiru::testing::TempDir dir;
  const auto plain = make_text_pdf({"secret"});
  const auto locked = kiru::testing::encrypt_pdf(plain, dir.path());
  // The first 40 bytes keep the PDF header and drop the cross-reference data and trailer at the
  // end.
  std::vector<std::uint8_t> damaged(plain.begin(), plain.begin() + 40);
  const std::string not_pdf = "just some text, no PDF here";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    unsigned long error;
  };
  const Case cases[] = {
      {"needs a password", locked, FPDF_ERR_PASSWORD},
      {"damaged", damaged, FPDF_ERR_FORMAT},
      {"not a PDF", {not_pdf.begin(), not_pdf.end()}, FPDF_ERR_FORMAT},
      {"empty", {}, FPDF_ERR_FORMAT},
  };
  for (const auto& c : cases) {
    Doc doc(c.bytes);
    EXPECT_EQ(doc.handle, nullptr) << c.name;
    EXPECT_EQ(FPDF_GetLastError(), c.error) << c.name;
  }

  Doc wrong(locked, "guess");
  EXPECT_EQ(wrong.handle, nullptr);
  EXPECT_EQ(FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_PASSWORD));
  // The password is the one encrypt_pdf sets; after the failed guess, a successful load must also
  // put the error code back to success.
  Doc unlocked(locked, "user");
  ASSERT_NE(unlocked.handle, nullptr);
  EXPECT_EQ(FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_SUCCESS));
  EXPECT_EQ(FPDF_GetPageCount(unlocked.handle), 1);
}

TEST_F(Shim, BitmapsHavePdfiumLayoutsAndFill) {
  FPDF_BITMAP bgra = FPDFBitmap_Create(3, 2, 1);
  ASSERT_NE(bgra, nullptr);
  EXPECT_EQ(FPDFBitmap_GetFormat(bgra), FPDFBitmap_BGRA);
  EXPECT_EQ(FPDFBitmap_GetWidth(bgra), 3);
  EXPECT_EQ(FPDFBitmap_GetHeight(bgra), 2);
  EXPECT_EQ(FPDFBitmap_GetStride(bgra), 12);
  // Width 10 reaches past the right edge and is clipped to columns 1 and 2 of the first row. The
  // colour is 0xAARRGGBB, so 0x80112233 lies in memory as 33 22 11 80.
  EXPECT_TRUE(FPDFBitmap_FillRect(bgra, 1, 0, 10, 1, 0x80112233));
  auto* px = static_cast<unsigned char*>(FPDFBitmap_GetBuffer(bgra));
  const unsigned char untouched[4] = {0, 0, 0, 0}, filled[4] = {0x33, 0x22, 0x11, 0x80};
  EXPECT_EQ(std::memcmp(px, untouched, 4), 0);
  EXPECT_EQ(std::memcmp(px + 4, filled, 4), 0);
  EXPECT_EQ(std::memcmp(px + 8, filled, 4), 0);
  EXPECT_EQ(std::memcmp(px + 12, untouched, 4), 0);  // second row
  FPDFBitmap_Destroy(bgra);

  FPDF_BITMAP bgrx = FPDFBitmap_Create(1, 1, 0);
  EXPECT_EQ(FPDFBitmap_GetFormat(bgrx), FPDFBitmap_BGRx);
  FPDFBitmap_Destroy(bgrx);

  FPDF_BITMAP gray = FPDFBitmap_CreateEx(5, 1, FPDFBitmap_Gray, nullptr, 0);
  EXPECT_EQ(FPDFBitmap_GetStride(gray), 8);  // rows padded to 4 bytes
  FPDFBitmap_Destroy(gray);

  // Three BGR pixels take 9 bytes and the stride is 10, so byte 8 is the last colour byte of the
  // first row and byte 9 its padding.
  unsigned char external[2 * 10] = {};
  FPDF_BITMAP wrapped = FPDFBitmap_CreateEx(3, 2, FPDFBitmap_BGR, external, 10);
  EXPECT_EQ(FPDFBitmap_GetBuffer(wrapped), external);
  FPDFBitmap_FillRect(wrapped, 0, 0, 3, 2, 0xFFFFFFFF);
  EXPECT_EQ(external[8], 0xFF);
  EXPECT_EQ(external[9], 0);  // padding stays
  FPDFBitmap_Destroy(wrapped);

  EXPECT_EQ(FPDFBitmap_Create(0, 5, 1), nullptr);
  EXPECT_EQ(FPDFBitmap_CreateEx(4, 4, FPDFBitmap_Unknown, nullptr, 0), nullptr);
  EXPECT_EQ(FPDFBitmap_CreateEx(4, 4, FPDFBitmap_BGRA, external, 8), nullptr);  // stride too short
}

// The fixture picture: blue, with a red block in its top-left quarter.
struct Pixel {
  int b, g, r;
};
// Reads the first three bytes of a pixel as they lie in memory, 3 bytes apart for BGR and 4
// otherwise, so it does not fit gray bitmaps. It does not undo a swapped byte order: after such a
// rendering `b` holds the red value.
Pixel at(FPDF_BITMAP bitmap, int x, int y) {
  const auto* p = static_cast<unsigned char*>(FPDFBitmap_GetBuffer(bitmap)) + y * FPDFBitmap_GetStride(bitmap) +
                  x * (FPDFBitmap_GetFormat(bitmap) == FPDFBitmap_BGR ? 3 : 4);
  return {p[0], p[1], p[2]};
}
// The margins fit the fixture colours: its red is about 230, 26, 26 and its blue 51, 102, 204 in
// RGB. The white fill passes neither check.
bool is_red(Pixel p) { return p.r > 200 && p.b < 60; }
bool is_blue(Pixel p) { return p.b > 180 && p.r < 80; }

TEST_F(Shim, RendersThePageIntoTheRequestedRectangleAndTurn) {
  Doc doc(make_pdf({{"", 64, 64}}));
  ASSERT_NE(doc.handle, nullptr);
  FPDF_PAGE page = FPDF_LoadPage(doc.handle, 0);
  ASSERT_NE(page, nullptr);

  struct Case {
    int format;
    int rotate;
    int flags;
    int red_x, red_y;  // a pixel inside the red block after the turn
  };
  // The red block covers x 8 to 32 and y 8 to 48 of the 64 px picture, and (20, 28) is its centre.
  // `rotate` counts clockwise quarter turns: one takes (x, y) to (63 - y, x), here (35, 20); two
  // give (43, 35) and three (28, 43).
  const Case cases[] = {
      {FPDFBitmap_BGRA, 0, FPDF_ANNOT, 20, 28},
      {FPDFBitmap_BGRx, 0, 0, 20, 28},
      {FPDFBitmap_BGR, 0, FPDF_ANNOT, 20, 28},
      {FPDFBitmap_BGRA, 2, FPDF_ANNOT, 63 - 20, 63 - 28},
      {FPDFBitmap_BGRA, 1, FPDF_ANNOT, 63 - 28, 20},
      {FPDFBitmap_BGRA, 3, FPDF_ANNOT, 28, 63 - 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " rotate " << c.rotate);
    FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(64, 64, c.format, nullptr, 0);
    FPDFBitmap_FillRect(bitmap, 0, 0, 64, 64, 0xFFFFFFFF);
    FPDF_RenderPageBitmap(bitmap, page, 0, 0, 64, 64, c.rotate, c.flags);
    EXPECT_TRUE(is_red(at(bitmap, c.red_x, c.red_y)));
    EXPECT_TRUE(is_blue(at(bitmap, 63 - c.red_x, 63 - c.red_y)));
    FPDFBitmap_Destroy(bitmap);
  }

  // Drawn into a sub-rectangle, the rest keeps the fill; with swapped bytes red lands first.
  FPDF_BITMAP bitmap = FPDFBitmap_Create(128, 64, 1);
  FPDFBitmap_FillRect(bitmap, 0, 0, 128, 64, 0xFFFFFFFF);
  FPDF_RenderPageBitmap(bitmap, page, 64, 0, 64, 64, 0, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  Pixel left = at(bitmap, 20, 28), swapped = at(bitmap, 64 + 20, 28);
  EXPECT_EQ(left.r + left.g + left.b, 3 * 255);
  EXPECT_TRUE(swapped.b > 200 && swapped.r < 60) << swapped.r << "," << swapped.g << "," << swapped.b;
  FPDFBitmap_Destroy(bitmap);

  // The matrix form: scale by 2, clipped to the left half.
  FPDF_BITMAP big = FPDFBitmap_Create(128, 128, 1);
  FPDFBitmap_FillRect(big, 0, 0, 128, 128, 0xFFFFFFFF);
  FS_MATRIX twice = {2, 0, 0, 2, 0, 0};
  FS_RECTF clip = {0, 0, 64, 128};
  // Bitmap point (40, 56) is page point (20, 28), inside the red block; (40, 120) is (20, 60),
  // below it. (100, 120) would be on the page too, but lies right of the clip's edge at 64 and
  // stays white.
  FPDF_RenderPageBitmapWithMatrix(big, page, &twice, &clip, FPDF_ANNOT);
  EXPECT_TRUE(is_red(at(big, 40, 56)));
  EXPECT_TRUE(is_blue(at(big, 40, 120)));
  Pixel outside = at(big, 100, 120);
  EXPECT_EQ(outside.r + outside.g + outside.b, 3 * 255);
  FPDFBitmap_Destroy(big);
  FPDF_ClosePage(page);
}

// A global, because Release is a plain function pointer and a lambda turned into one can capture
// nothing.
int g_released = 0;

TEST_F(Shim, FormEnvironmentTakesVersionOneAndReleasesTheCallbacks) {
  Doc doc(make_text_pdf({"form"}));
  ASSERT_NE(doc.handle, nullptr);
  FPDF_FORMFILLINFO info{};
  info.version = 0;
  EXPECT_EQ(FPDFDOC_InitFormFillEnvironment(doc.handle, &info), nullptr);
  info.version = 1;
  info.Release = [](FPDF_FORMFILLINFO*) { ++g_released; };
  FPDF_FORMHANDLE form = FPDFDOC_InitFormFillEnvironment(doc.handle, &info);
  ASSERT_NE(form, nullptr);
  FPDF_SetFormFieldHighlightColor(form, FPDF_FORMFIELD_UNKNOWN, 0xFFFFE4DD);
  FPDF_SetFormFieldHighlightAlpha(form, 0);

  FPDF_PAGE page = FPDF_LoadPage(doc.handle, 0);
  FORM_OnAfterLoadPage(page, form);
  FPDF_BITMAP bitmap = FPDFBitmap_Create(60, 84, 1);
  FPDFBitmap_FillRect(bitmap, 0, 0, 60, 84, 0xFFFFFFFF);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, 60, 84, 0, FPDF_ANNOT);
  FPDF_FFLDraw(form, bitmap, page, 0, 0, 60, 84, 0, FPDF_ANNOT);
  FPDFBitmap_Destroy(bitmap);
  // The form hears of the closing before the page goes, and the environment is left before `doc`
  // closes the document at scope end. `info` outlives the environment, whose exit call runs its
  // Release.
  FORM_OnBeforeClosePage(page, form);
  FPDF_ClosePage(page);
  FPDFDOC_ExitFormFillEnvironment(form);
  EXPECT_EQ(g_released, 1);
}

}  // namespace
