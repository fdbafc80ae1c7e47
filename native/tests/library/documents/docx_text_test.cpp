// extract_docx_text over documents written at test time and made by zip and
// 7-Zip: the text walk, the error texts, and the XML it must not trust.

#include "library/documents/docx_text.h"

#include <gtest/gtest.h>
#include <libxml/parserInternals.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/peak_memory.h"
#include "support/temp_files.h"
#include "support/zip_writer.h"

namespace kiru::resume {
namespace {

using testing::as_bytes;
using testing::write_zip;
using testing::ZipEntrySpec;
using testing::ZipSpec;

// Hands extract_docx_text whole archives and compares the text or the error it returns. body wraps
// a fragment in a document, docx packs XML as word/document.xml beside a content types part, and
// extract runs the reader with its default limit. Failure cases pass docx a full ZipEntrySpec to
// spoil one property of the entry at a time. Later tests watch side effects as well: output on
// stderr, entity loads, memory growth and errors crossing between threads. The entity test
// replaces a loader that libxml2 keeps for the whole process, so it has to be put back before
// other tests parse.
const std::filesystem::path kFixtures = KIRU_ZIP_FIXTURES;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

const char* const kOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
const char* const kClose = "</w:body></w:document>";

std::string body(std::string_view inner) { return kOpen + std::string(inner) + kClose; }

// The document is the second entry, after the content types part; the damaged-header case counts
// on that position when it picks a signature.
std::string docx(ZipEntrySpec document) {
  return write_zip(ZipSpec{.entries = {{.name = "[Content_Types].xml", .data = "<Types/>"}, std::move(document)}});
}
std::string docx(std::string xml) { return docx(ZipEntrySpec{.name = "word/document.xml", .data = std::move(xml)}); }

Result<std::string> extract(const std::string& zip) { return extract_docx_text(as_bytes(zip)); }

TEST(DocxText, WalksParagraphsRunsAndReferences) {
  // The result is the character data between tags plus one newline for each w:p end tag. A
  // self-closed paragraph has no end tag and adds nothing, while an empty start-end pair adds a
  // line. Source white space is kept too: the indented case ends in two newlines, one from the end
  // tag and one from the source after it. The newline after the XML declaration lies outside the
  // root element and is not part of the text.
  struct Case {
    const char* label;
    std::string xml;
    std::string text;
  } cases[] = {
      {"two paragraphs", body("<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>World</w:t></w:r></w:p>"),
       "Hello\nWorld\n"},
      {"runs, an entity and a tab",
       body("<w:p><w:r><w:t>A</w:t></w:r><w:r><w:t>&amp;</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>B</w:t></w:r></w:p>"),
       "A&B\n"},
      {"empty element paragraph adds nothing, start-end pair adds a line",
       body("<w:p/><w:p></w:p><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p/>"), "\nx\n"},
      {"breaks add nothing", body("<w:p><w:r><w:t>a</w:t><w:br/><w:cr/><w:t>b</w:t></w:r></w:p>"), "ab\n"},
      {"predefined and numeric references", body("<w:p><w:t>&lt;&gt;&quot;&apos;&#233;&#x1F600;</w:t></w:p>"),
       "<>\"'\xC3\xA9\xF0\x9F\x98\x80\n"},
      {"white space between tags is kept", body("\n  <w:p>\n    <w:r><w:t xml:space=\"preserve\"> a </w:t></w:r>\n  </w:p>\n"),
       "\n  \n     a \n  \n\n"},
      {"CDATA, comments and processing instructions are skipped",
       body("<w:p><w:t>a<![CDATA[skip]]>b<!-- no -->c<?pi no?></w:t></w:p>"), "abc\n"},
      {"field instructions and deleted text count",
       body("<w:p><w:instrText> PAGE </w:instrText><w:delText>old</w:delText></w:p>"), " PAGE old\n"},
      {"only the qualified name w:p ends a line", body("<x:p xmlns:x=\"urn:x\">a</x:p><p>b</p><w:pPr>c</w:pPr>"),
       "abc"},
      {"white space inside an end tag", body("<w:p><w:t>a</w:t ></w:p >"), "a\n"},
      {"a leading byte-order mark", "\xEF\xBB\xBF" + body("<w:p>bom</w:p>"), "bom\n"},
      {"undeclared prefixes are tolerated", "<w:document><w:p>loose</w:p></w:document>", "loose\n"},
      {"declared encoding is ignored: the text is UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w:p>caf\xC3\xA9</w:p>", "caf\xC3\xA9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto text = extract(docx(c.xml));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(DocxText, ReadsDocumentsMadeByZipAndSevenZip) {
  for (const char* name : {"zip_made.docx", "deflate64.docx"}) {
    SCOPED_TRACE(name);
    const std::string bytes = testing::read_text(kFixtures / name);
    auto text = extract(bytes);
    ASSERT_TRUE(text) << text.error();
    // One expected text serves both fixtures, so a difference can come only from how the archive
    // was packed.
    EXPECT_EQ(*text, "Hello\nCaf\xC3\xA9 & cr\xC3\xA8me World\n");
  }
}

TEST(DocxText, ArchiveAndEntryFailures) {
  const std::string good_xml = body("<w:p>x</w:p>");
  std::string damaged_header = docx(good_xml);
  // Local headers begin with the bytes 50 4b 03 04. Index 1 picks the second entry, the document,
  // and its third signature byte is zeroed. The central directory still lists the entry, yet the
  // reader has to answer as if it were absent.
  damaged_header[testing::find_signature(damaged_header, 0x04034b50)[1] + 2] = 0;
  const std::string missing(kMissingDocumentXml);
  // Two kinds of failure are told apart. An entry that is absent, encrypted, stored by an
  // unsupported method or without a valid local header gives the missing-document text. Trouble
  // found while its data is being read keeps an "i/o error" text of its own. Names are matched
  // with case, so "Word/document.xml" does not count.
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain text", "Dear reader, this is not a Word document.", "invalid Zip archive: Could not find EOCD"},
      {"a spreadsheet", write_zip(ZipSpec{.entries = {{.name = "xl/workbook.xml", .data = "<workbook/>"}}}), missing},
      {"name differs in case", docx(ZipEntrySpec{.name = "Word/document.xml", .data = good_xml}), missing},
      {"encrypted", docx(ZipEntrySpec{.name = "word/document.xml", .data = good_xml, .method = 0, .flags = 1}),
       missing},
      {"AES", docx(ZipEntrySpec{.name = "word/document.xml", .data = good_xml, .method = 99, .payload = "aes"}),
       missing},
      {"unknown method", docx(ZipEntrySpec{.name = "word/document.xml", .data = good_xml, .method = 6, .payload = "?"}),
       missing},
      {"damaged local header", damaged_header, missing},
      {"CRC mismatch", docx(ZipEntrySpec{.name = "word/document.xml", .data = good_xml, .crc = 1}),
       "i/o error: Invalid checksum"},
      {"corrupt Deflate data",
       docx(ZipEntrySpec{.name = "word/document.xml", .data = good_xml, .payload = std::string(40, '\xFF')}),
       "i/o error: corrupt deflate stream: invalid block type"},
      {"not UTF-8", docx(body("<w:p>caf\xE9</w:p>")), std::string(kNotUtf8)},
  };
  // Two of the inputs explained: a Deflate stream starting with 0xFF has both block type bits set,
  // a type the format reserves, hence "invalid block type"; and 0xE9 opens a three-byte UTF-8
  // sequence, but the end tag follows it directly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto text = extract(c.bytes);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.expected);
  }
}

TEST(DocxText, MalformedXmlGivesTheParserMessageOnOneLineAndPrintsNothing) {
  ::testing::internal::CaptureStderr();
  auto mismatch = extract(docx(body("<w:p><w:r><w:t>a</w:r></w:p>")));
  auto undefined = extract(docx(body("<w:p>&nbsp;</w:p>")));
  auto unclosed = extract(docx(std::string(kOpen) + "<w:p>"));
  // A byte-order mark and a newline contain no element, so this reaches the parser as an empty
  // document, not as text with no paragraphs.
  auto empty = extract(docx("\xEF\xBB\xBF\n"));
  // libxml2 reports errors on stderr by default, so an empty capture shows that its messages were
  // diverted. The capture is ended before the first ASSERT, which could otherwise leave the test
  // with stderr still redirected.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Document is empty");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Opening and ending tag mismatch: t line 2 and r");
  ASSERT_FALSE(undefined);
  EXPECT_EQ(undefined.error(), "Entity 'nbsp' not defined");
  ASSERT_FALSE(unclosed);
  // The wording for an unclosed document is left open; what counts is that some message arrives
  // and that the line break libxml2 puts at its end is gone.
  EXPECT_EQ(unclosed.error().find('\n'), std::string::npos);
  EXPECT_FALSE(unclosed.error().empty());
}

// The loader hook is a plain C function pointer with no room for user data, so the previous loader
// and the counter have to live outside the test.
xmlExternalEntityLoader g_previous_loader = nullptr;
std::atomic<int> g_loads{0};

// Counts and then forwards to the real loader, so that an attempted load would truly read the file
// and its contents could show up in the text.
xmlParserInputPtr counting_loader(const char* url, const char* id, xmlParserCtxtPtr context) {
  ++g_loads;
  return g_previous_loader(url, id, context);
}

TEST(DocxText, EntitiesFromDtdsAreNeitherExpandedNorLoaded) {
  kiru::testing::TempDir dir;
  const auto secret = dir / "secret.txt";
  kiru::testing::write_text(secret, "TOPSECRET");
  const auto dtd = dir / "defs.dtd";
  kiru::testing::write_text(dtd, "<!ENTITY e \"FROMDTD\">");
  const std::string file_url = "file://" + secret.string();
  const std::string dtd_url = "file://" + dtd.string();

  // Saved before the hook is installed, because counting_loader calls through this pointer.
  g_previous_loader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(counting_loader);
  // The destructor restores the loader on every way out, including the early return of a failed
  // ASSERT.
  struct Restore {
    ~Restore() { xmlSetExternalEntityLoader(g_previous_loader); }
  } restore;

  const std::string internal = "<!DOCTYPE w:document [<!ENTITY e \"boom\">]><w:document><w:p>&e;</w:p></w:document>";
  const std::string external = "<!DOCTYPE w:document [<!ENTITY e SYSTEM \"" + file_url +
                               "\">]><w:document><w:p>&e;</w:p></w:document>";
  // The parameter entity is referenced inside the DTD while the body uses no entity, so this
  // document must still yield its text, without the file being opened.
  const std::string parameter = "<!DOCTYPE w:document [<!ENTITY % p SYSTEM \"" + file_url +
                                "\"> %p;]><w:document><w:p>text</w:p></w:document>";
  const std::string external_subset =
      "<!DOCTYPE w:document SYSTEM \"" + dtd_url + "\"><w:document><w:p>&e;</w:p></w:document>";
  // Each level repeats the one before ten times: a is 10 characters, b 100, and i would be 100
  // million. Refusing the reference keeps that expansion from happening.
  const std::string laughs =
      "<!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY f \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
      "<w:document><w:p>&i;</w:p></w:document>";

  auto from_internal = extract(docx(internal));
  ASSERT_FALSE(from_internal);
  EXPECT_EQ(from_internal.error(), "Entity 'e' is not a predefined entity");
  auto from_file = extract(docx(external));
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error(), "Entity 'e' is not a predefined entity");
  auto from_parameter = extract(docx(parameter));
  ASSERT_TRUE(from_parameter) << from_parameter.error();
  EXPECT_EQ(*from_parameter, "text\n");
  auto from_subset = extract(docx(external_subset));
  ASSERT_FALSE(from_subset);
  // The exact error is left open here; the check is that the definition from the external DTD did
  // not leak into it.
  EXPECT_EQ(from_subset.error().find("FROMDTD"), std::string::npos);
  auto from_laughs = extract(docx(laughs));
  ASSERT_FALSE(from_laughs);
  EXPECT_EQ(from_laughs.error().find("aaaa"), std::string::npos);
  // Read after all five documents, so it covers the ones that fail as well as the one that
  // succeeds.
  EXPECT_EQ(g_loads.load(), 0);
}

TEST(DocxText, DocumentBeyondTheEntryLimitStops) {
  std::string huge = kOpen;
  while (huge.size() < (4 << 20)) huge += "<w:p><w:r><w:t>filler filler filler</w:t></w:r></w:p>";
  huge += kClose;
  const std::string zip = docx(huge);
  // The second argument lowers the limit to 1 MiB while the document part is just over 4 MiB. The
  // same archive is then read with the default limit, which shows that the size caused the refusal
  // and not the content.
  auto limited = extract_docx_text(as_bytes(zip), 1 << 20);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), resume::document_text_too_long());
  auto unlimited = extract_docx_text(as_bytes(zip));
  ASSERT_TRUE(unlimited) << unlimited.error();
  EXPECT_TRUE(unlimited->starts_with("filler filler filler\n"));
}

// A small DOCX whose paragraphs are a megabyte each: refused once its text
// (or its body part) passes the bound, without reading the rest.
TEST(DocxText, ADocumentOfTooMuchTextIsRefusedWithinBoundedMemory) {
  const std::string paragraph = "<w:p><w:r><w:t>" + std::string(1 << 20, 'm') + "</w:t></w:r></w:p>";
  struct Case {
    const char* name;
    int paragraphs;
  };
  // Six paragraphs carry 6 MiB of text and forty carry 40 MiB. Three are accepted at the end of
  // the test, so the text bound lies between those three and six.
  const Case cases[] = {
      {"text past the bound, body part within its own", 6},
      {"a body part past its bound", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip;
    {
      // Built in an inner scope and moved into docx, so up to 40 MiB of XML is released before the
      // memory measurement starts and just the small archive remains.
      std::string xml = kOpen;
      for (int i = 0; i < c.paragraphs; ++i) xml += paragraph;
      xml += kClose;
      zip = docx(std::move(xml));
    }
    ASSERT_LT(zip.size(), 1u << 20);  // it compresses to almost nothing
    kiru::testing::PeakMemory memory;
    ASSERT_TRUE(memory.usable());
    auto text = extract_docx_text(as_bytes(zip));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), document_text_too_long());
    // Inflating the forty-paragraph part in full would alone take 40 MiB, so staying under 32
    // shows that reading stopped early.
    if (kiru::testing::kMemoryBoundsMeasurable) EXPECT_LT(memory.growth_mib(), 32) << c.paragraphs << " MiB of paragraphs";
  }
  // At the bound itself the text is read whole.
  std::string xml = kOpen;
  for (int i = 0; i < 3; ++i) xml += paragraph;
  xml += kClose;
  auto within = extract_docx_text(as_bytes(docx(std::move(xml))));
  ASSERT_TRUE(within) << within.error();
  // Each paragraph gives 1,048,576 letters and one newline, 3,145,731 bytes in all.
  EXPECT_EQ(within->size(), 3 * ((1u << 20) + 1));
}

TEST(DocxText, ParsesOnSeveralThreadsWithSeparateErrors) {
  const std::string good = docx(body("<w:p>good</w:p>"));
  const std::string bad = docx(body("<w:p><w:t>bad</w:p>"));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Neighbouring threads start on opposite documents and then alternate, so good and bad
        // parses overlap; an error kept in shared state would surface in another thread's result.
        const bool use_good = (i + t) % 2 == 0;
        auto text = extract(use_good ? good : bad);
        // A good document is wrong if it fails or its text differs; a bad one is wrong if it
        // succeeds or carries another message. Workers only count, and the total is judged after
        // the join.
        if (use_good ? (!text || *text != "good\n")
                     : (text || text.error() != "Opening and ending tag mismatch: t line 2 and p"))
          ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kiru::resume
