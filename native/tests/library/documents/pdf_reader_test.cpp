// PDF reading through the process-wide engine, bound to the PDF library the
// build ships (<build>/Frameworks/libpdfium.so, found from <build>/resources).

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "library/documents/pdf_reader.h"
#include "support/pdf_fixtures.h"
#include "support/png_facts.h"
#include "support/temp_files.h"

namespace kiru::resume {
namespace {

using kiru::testing::make_pdf;
using kiru::testing::make_text_pdf;
using kiru::testing::PdfPage;
using kiru::testing::png_size;
using kiru::testing::PngSize;

class PdfReader : public ::testing::Test {
 protected:
  // The engine is shared by the whole process and a failed load is final, so the folder must be
  // set before the first read. Each test sets the same folder again, which lets any of them run
  // alone.
  void SetUp() override { set_pdf_resource_dir(KIRU_TEST_RESOURCE_DIR); }
};

// The line break ends a page rather than separating two, so a single page has one as well.
TEST_F(PdfReader, EveryPageWithATextLayerEndsWithALineBreak) {
  struct Case {
    const char* name;
    std::vector<PdfPage> pages;
    const char* text;
  };
  // A page with an empty text holds only a picture and adds just its line break: "first\n", "\n"
  // and "last\n" make the blank line in the middle.
  const Case cases[] = {
      {"one page", {{"one"}}, "one\n"},
      {"two pages", {{"one"}, {"two"}}, "one\ntwo\n"},
      {"three pages", {{"one"}, {"two"}, {"three"}}, "one\ntwo\nthree\n"},
      {"a picture between", {{"first"}, {""}, {"last"}}, "first\n\nlast\n"},
      {"words and accents", {{"Curriculum vitæ – Zoë"}}, "Curriculum vitæ – Zoë\n"},
  };
  for (const auto& c : cases) {
    auto pdf = make_pdf(c.pages);
    auto result = extract_pdf_text(pdf);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(result->text, c.text) << c.name;
    EXPECT_TRUE(result->thumbnail.has_value()) << c.name;
  }
}

TEST_F(PdfReader, APdfOfTooManyPagesIsRefusedBeforeAnyPageIsRead) {
  const auto huge = kiru::testing::make_long_pdf(100'000, "endless");
  int pages_read = 0;
  PdfTextOptions options;
  // The callback runs for the pages being read, so a count of zero shows the refusal came from the
  // page count alone.
  options.on_page = [&](int) { ++pages_read; };
  auto text = extract_pdf_text(huge, options);
  ASSERT_FALSE(text);
  // The message spells the bound out, so a change to kMaxPdfPages has to be made here too.
  EXPECT_EQ(text.error(), "That PDF has 100000 pages — at most 2000 can be imported.");
  EXPECT_EQ(pages_read, 0);

  // At the bound every page is read.
  auto longest = extract_pdf_text(kiru::testing::make_long_pdf(kMaxPdfPages, "line"));
  ASSERT_TRUE(longest) << longest.error();
  std::string expected;
  for (int i = 0; i < kMaxPdfPages; ++i) expected += "line\n";
  EXPECT_EQ(longest->text, expected);
}

TEST_F(PdfReader, TextPastTheBoundStopsTheReading) {
  int pages_read = 0;
  PdfTextOptions options;
  options.max_text_bytes = 50 * 6;  // fifty pages of "words\n"
  // The callback gets the page number counted from one, so the last value kept is the page at
  // which reading stopped.
  options.on_page = [&](int n) { pages_read = n; };
  auto text = extract_pdf_text(kiru::testing::make_long_pdf(1000, "words"), options);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), document_text_too_long());
  // Fifty pages give exactly 300 bytes, which is still allowed. Page 51 brings the text to 306 and
  // ends the reading, leaving the other 949 pages alone.
  EXPECT_EQ(pages_read, 51);
}

// The engine is taken page by page in the order asked: a short PDF read
// while a long one is being read finishes first, without waiting for it.
TEST_F(PdfReader, AShortPdfIsNotHeldUpByALongOne) {
  const auto long_pdf = kiru::testing::make_long_pdf(kMaxPdfPages, "long document page");
  const auto short_pdf = make_text_pdf({"short"});
  std::promise<void> started;
  // Written on the reader thread and read on the test's thread while both run, hence atomic.
  std::atomic<bool> long_done{false};
  std::atomic<int> long_pages{0};
  PdfTextOptions options;
  options.on_page = [&](int n) {
    long_pages = n;
    // A promise can be fulfilled only once and a second set_value throws, so only page one
    // signals.
    if (n == 1) started.set_value();
  };
  std::thread reader([&] {
    auto text = extract_pdf_text(long_pdf, options);
    EXPECT_TRUE(text) << text.error();
    long_done = true;
  });
  // The short PDF must not be asked for until the long reading is under way, or finishing first
  // would prove nothing. The time limit turns a reader that never starts into a failure instead of
  // a hang.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  auto short_text = extract_pdf_text(short_pdf);
  // Both values are copied before the join; after it the long reading is always finished and the
  // comparison would be meaningless.
  const bool long_was_done = long_done;
  const int long_pages_then = long_pages;
  reader.join();
  ASSERT_TRUE(short_text) << short_text.error();
  EXPECT_EQ(short_text->text, "short\n");
  EXPECT_FALSE(long_was_done) << "the short PDF waited for the long one";
  EXPECT_LT(long_pages_then, kMaxPdfPages);
}

TEST_F(PdfReader, DocumentsThatDoNotOpenSayWhy) {
  kiru::testing::TempDir dir;
  const auto plain = make_text_pdf({"secret"});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const std::string text = "plain words, not a PDF";
  const Case cases[] = {
      {"needs a password", kiru::testing::encrypt_pdf(plain, dir.path()),
       "Couldn't open this PDF: password required or incorrect password"},
      {"cut short", {plain.begin(), plain.begin() + 64}, "Couldn't open this PDF: file not in PDF format or corrupted"},
      {"not a PDF", {text.begin(), text.end()}, "Couldn't open this PDF: file not in PDF format or corrupted"},
      {"empty", {}, "Couldn't open this PDF: file not in PDF format or corrupted"},
  };
  // Reading text and rendering pages open the document separately, so each has to report the same
  // reason in the same words.
  for (const auto& c : cases) {
    auto text_result = extract_pdf_text(c.bytes);
    ASSERT_FALSE(text_result.ok()) << c.name;
    EXPECT_EQ(text_result.error(), c.error) << c.name;
    auto pages_result = render_pdf_pages(c.bytes);
    ASSERT_FALSE(pages_result.ok()) << c.name;
    EXPECT_EQ(pages_result.error(), c.error) << c.name;
  }
}

TEST_F(PdfReader, ThumbnailIsPageOneAt240PixelsWide) {
  struct Case {
    const char* name;
    std::vector<PdfPage> pages;
    std::uint32_t height;
  };
  // The height is 240 × page height / page width, rounded to the nearest pixel: 240 × 792 / 612 =
  // 310.6 gives 311. The strip comes to 0.08 and is raised to 1. The landscape second page in the
  // first case would give 170, so 340 shows that page one was used.
  const Case cases[] = {
      {"A4 portrait", {{"cv"}, {"", 842, 595}}, 340},  // 240 × 842 / 595 = 339.6
      {"landscape", {{"wide", 842, 595}}, 170},        // 240 × 595 / 842 = 169.6
      {"scanned", {{"", 612, 792}}, 311},
      {"a thin strip", {{"x", 3000, 1}}, 1},  // never below one pixel
  };
  for (const auto& c : cases) {
    auto result = extract_pdf_text(make_pdf(c.pages));
    ASSERT_TRUE(result.ok()) << c.name;
    ASSERT_TRUE(result->thumbnail) << c.name;
    PngSize size = png_size(*result->thumbnail);
    EXPECT_EQ(size.width, 240u) << c.name;
    EXPECT_EQ(size.height, c.height) << c.name;
  }
}

TEST_F(PdfReader, ATooTallPageGetsNoPictureButKeepsItsText) {
  // 240 px wide would make this page 24,000 px high.
  auto result = extract_pdf_text(make_pdf({{"tall", 200, 20000}}));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result->thumbnail.has_value());
  EXPECT_EQ(result->text, "tall\n");
  // At 1400 pixels wide the tall page would be 140,000 pixels high. Because it is dropped without
  // a placeholder, a picture's position in the result is not always its page number.
  auto pages = render_pdf_pages(make_pdf({{"tall", 200, 20000}, {"fine"}}));
  ASSERT_TRUE(pages.ok());
  ASSERT_EQ(pages->size(), 1u);  // the tall page is left out, the next one kept
  EXPECT_EQ(png_size(pages->front()).width, 1400u);
}

TEST_F(PdfReader, RendersAtMostTheFirstFivePagesAt1400PixelsWide) {
  struct Case {
    int pages;
    std::size_t renderings;
  };
  for (auto [count, expected] : {Case{1, 1}, Case{2, 2}, Case{5, 5}, Case{30, 5}}) {
    std::vector<PdfPage> pages;
    // Every second page has only a picture, so pages with and without text must come out at the
    // same size.
    for (int i = 0; i < count; ++i) pages.push_back({i % 2 ? "" : "page " + std::to_string(i + 1)});
    auto result = render_pdf_pages(make_pdf(pages));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->size(), expected) << count << " pages";
    for (const auto& png : *result) {
      PngSize size = png_size(png);
      EXPECT_EQ(size.width, 1400u);
      EXPECT_EQ(size.height, 1981u);  // 1400 × 842 / 595 = 1981.2
    }
  }
}

TEST_F(PdfReader, RenderingsAreOpaqueRgbaInTheRightChannelOrder) {
  // The fixture picture fills the page: blue, with a red block towards the top left.
  auto pages = render_pdf_pages(make_pdf({{""}}));
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  png_image image{};
  // libpng's simplified API refuses an image whose version field is not set beforehand.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, pages->front().data(), pages->front().size()));
  // This has to come before the next assignment: here format still describes the file, afterwards
  // it is the layout being asked for and would contain the alpha flag whatever the file held.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, static_cast<png_uint_32>(PNG_FORMAT_FLAG_ALPHA));
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so the buffer is sized after RGBA is chosen: 1400 × 1981
  // × 4 = 11,093,600 bytes.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  // Rows follow each other without padding, four bytes a pixel: (400, 800) starts at (800 × 1400 +
  // 400) × 4 = 4,481,600.
  auto at = [&](int x, int y) { return &pixels[(static_cast<std::size_t>(y) * image.width + x) * 4]; };
  const std::uint8_t* red = at(400, 800);
  const std::uint8_t* blue = at(1200, 1800);
  // Byte 0 is red and byte 2 is blue, so swapped channels would fail at both points.
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[2], 60);
  EXPECT_LT(blue[0], 80);
  EXPECT_GT(blue[2], 180);
  EXPECT_EQ(red[3], 255);
  EXPECT_EQ(blue[3], 255);
}

TEST_F(PdfReader, CallsFromSeveralThreadsEachGetTheirOwnDocument) {
  std::vector<std::vector<std::uint8_t>> pdfs;
  for (int i = 0; i < 4; ++i) pdfs.push_back(make_text_pdf({"doc" + std::to_string(i), "end"}));
  std::vector<std::string> texts(pdfs.size());
  std::vector<std::thread> threads;
  // Each thread gets its own copy of i and writes only texts[i]. The vector has its full size
  // before the first thread starts, so no lock is needed.
  for (std::size_t i = 0; i < pdfs.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        auto result = extract_pdf_text(pdfs[i]);
        texts[i] = result.ok() ? result->text : result.error();
        // Stops at the first wrong answer, so that a later correct round cannot overwrite it
        // before the check after the join.
        if (texts[i] != "doc" + std::to_string(i) + "\nend\n") return;
      }
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < pdfs.size(); ++i) EXPECT_EQ(texts[i], "doc" + std::to_string(i) + "\nend\n");
}

TEST(PdfText, Utf16ConvertsPairsAndRefusesLoneSurrogates) {
  struct Case {
    std::vector<std::uint16_t> units;
    std::optional<std::string> utf8;
  };
  // The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. A lone
  // surrogate is tried in three places: a high one at the end, a low one at the start, and a high
  // one followed by a letter. Each refuses the whole text, while empty input is valid and gives an
  // empty string.
  const Case cases[] = {
      {{'a', 'b'}, "ab"},
      {{0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{'a', 0xD83D}, std::nullopt},
      {{0xDE00, 'a'}, std::nullopt},
      {{0xD83D, 'a'}, std::nullopt},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.utf8);
}

TEST(PdfText, EngineErrorCodesHaveTexts) {
  // PDFium uses 0 for success, so it has no error text of its own and shares the fallback with 1
  // and with codes outside the list, such as 99.
  const std::pair<unsigned long, const char*> cases[] = {
      {0, "unknown error"},
      {1, "unknown error"},
      {2, "file not found or could not be opened"},
      {3, "file not in PDF format or corrupted"},
      {4, "password required or incorrect password"},
      {5, "unsupported security scheme"},
      {6, "page not found or content error"},
      {99, "unknown error"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(pdf_error_text(code), text) << code;
}

}  // namespace
}  // namespace kiru::resume
