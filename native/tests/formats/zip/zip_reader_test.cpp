// The Zip reader over archives written at test time with the system codecs,
// and over files made by Info-ZIP's zip and 7-Zip (fixtures/).

#include "formats/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "support/temp_files.h"
#include "support/zip_writer.h"

namespace kiru::zip {
namespace {

using testing::as_bytes;
using testing::write_zip;
using testing::ZipEntrySpec;
using testing::ZipSpec;

const std::filesystem::path kFixtures = KIRU_ZIP_FIXTURES;

// Returns an owned string. An Archive opened over its bytes needs that string to stay alive as
// long as the archive is used.
std::string fixture(const char* name) { return testing::read_text(kFixtures / name); }

// Text with some repetition, longer than one 64 KiB read chunk.
std::string sample_text() {
  std::string text;
  // 10007 is prime, so the numbers do not repeat within the roughly 3,000 lines: 0, 7919, 5831 and
  // so on. The text compresses well but is not one long repeat.
  for (int i = 0; text.size() < 150'000; ++i)
    text += "line " + std::to_string(i * 7919 % 10007) + " of the sample, with some words repeated\n";
  return text;
}

// The content 7-Zip compressed into fixtures/deflate64.zip: long repeats at
// distances above 32 KiB and a run longer than 258 bytes.
std::string deflate64_fixture_content() {
  // The comparison with the fixture is byte for byte, so the seed, the constants and the order of
  // the letters calls must stay as they are.
  std::uint32_t x = 20240601;
  auto letters = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      // x is captured by reference, so each call carries on where the last one stopped. Bits from
      // 16 upwards pick the letter because the low bits of such a generator repeat after short
      // periods.
      x = (x * 1103515245u + 12345u) & 0x7FFFFFFF;
      out += static_cast<char>('a' + (x >> 16) % 4);
    }
    return out;
  };
  const std::string a = letters(34000);
  const std::string c = letters(16000);
  // The second copy of a repeats at distance 34,000. The 20,000-byte piece starts at 84,000 and
  // repeats the second copy, which starts at 34,000, at distance 50,000. Both are beyond the
  // 32,768 that plain Deflate can reach. The total is 304,004 bytes.
  return a + a + c + a.substr(0, 20000) + std::string(200000, 'x') + "end\n";
}

// Opens, finds and reads in one go and passes the first error on unchanged, so tests can compare
// the exact text from whichever step failed. The result owns its bytes and does not depend on the
// archive, which ends with the call.
Result<std::string> read_entry(const std::string& zip, std::string_view name,
                               std::uint64_t limit = kMaxEntryBytes) {
  auto archive = Archive::open(as_bytes(zip));
  if (!archive) return Error{archive.error()};
  auto entry = archive->open_entry(name);
  if (!entry) return Error{entry.error()};
  return entry->read_all(limit);
}

struct MethodCase {
  const char* label;
  std::uint16_t method;
  std::uint16_t flags;
};

// LZMA appears twice because flag value 2 announces an end marker in the data, while without it
// the decoder depends on the size in the header. Deflate64 is missing here and is covered by the
// 7-Zip fixture instead.
const MethodCase kMethods[] = {
    {"stored", method::kStored, 0}, {"deflate", method::kDeflate, 0},
    {"bzip2", method::kBzip2, 0},   {"lzma with end marker", method::kLzma, 2},
    {"lzma sized", method::kLzma, 0}, {"xz", method::kXz, 0},
    {"zstd", method::kZstd, 0},
};

TEST(ZipReader, EveryMethodRoundTripsPlainAndZip64AndReportsCrcMismatch) {
  const std::string text = sample_text();
  for (const auto& m : kMethods) {
    for (bool zip64 : {false, true}) {
      SCOPED_TRACE(std::string(m.label) + (zip64 ? " zip64" : ""));
      // The entry "bad" holds sound data under a made-up CRC, so it decodes to the end and fails
      // at the checksum comparison.
      const std::string zip = write_zip(ZipSpec{
          .entries = {{.name = "a.txt", .data = text, .method = m.method, .flags = m.flags, .zip64 = zip64},
                      {.name = "empty", .data = "", .method = m.method, .flags = m.flags, .zip64 = zip64},
                      {.name = "bad", .data = "checked", .method = m.method, .flags = m.flags, .zip64 = zip64,
                       .crc = 0x12345678}},
          .zip64_end = zip64});
      auto archive = Archive::open(as_bytes(zip));
      ASSERT_TRUE(archive) << archive.error();
      ASSERT_EQ(archive->entries().size(), 3u);
      EXPECT_EQ(archive->entries()[0].uncompressed_size, text.size());

      auto a = read_entry(zip, "a.txt");
      ASSERT_TRUE(a) << a.error();
      // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 150 KB.
      EXPECT_TRUE(*a == text);
      // Zero bytes of content still have to pass through each codec and the checksum, and must
      // give an empty string, not an error.
      auto empty = read_entry(zip, "empty");
      ASSERT_TRUE(empty) << empty.error();
      EXPECT_EQ(*empty, "");
      auto bad = read_entry(zip, "bad");
      ASSERT_FALSE(bad);
      EXPECT_EQ(bad.error(), "i/o error: Invalid checksum");
    }
  }
}

TEST(ZipReader, DamagedCompressedDataIsAnIoError) {
  const std::string text = sample_text();
  for (const auto& m : kMethods) {
    // Stored data has no compressed structure that could be damaged.
    if (m.method == method::kStored) continue;
    SCOPED_TRACE(m.label);
    const std::string full = testing::zip_compress(m.method, text, m.flags);
    // Cut short, and garbled in the middle.
    std::string garbled = full;
    // Overwrites 64 bytes from one third of the way in. That stays inside the string for payloads
    // of about 96 bytes or more, so the sample text must not become tiny.
    for (std::size_t i = garbled.size() / 3; i < garbled.size() / 3 + 64; ++i) garbled[i] = static_cast<char>(i * 37);
    for (const std::string& payload : {full.substr(0, full.size() / 2), garbled}) {
      // data still holds the whole text while payload supplies the damaged bytes in place of the
      // compressed ones.
      const std::string zip = write_zip(
          ZipSpec{.entries = {{.name = "a", .data = text, .method = m.method, .flags = m.flags, .payload = payload}}});
      auto read = read_entry(zip, "a");
      ASSERT_FALSE(read);
      // Just the prefix is compared, since the wording after it can differ between codecs.
      EXPECT_TRUE(read.error().starts_with("i/o error: ")) << read.error();
    }
  }
}

TEST(ZipReader, ArchiveLevelFailures) {
  const std::string good = write_zip(ZipSpec{.entries = {{.name = "a", .data = "hello"}}});
  // The archive has one entry, so the first match is its central directory header.
  const std::size_t directory = testing::find_signature(good, 0x02014b50).front();
  std::string bad_directory = good;
  // Breaks the leading 'P' of the signature. The end record is untouched, so the bytes are still
  // recognised as a Zip and the failure comes from reading the directory.
  bad_directory[directory] = 'X';
  std::string directory_past_end = good;
  // An end record without a comment is 22 bytes long and keeps the offset in bytes 16 to 19, so
  // size - 3 is byte 19. With 0x7F there the directory would start about 2 GB into a tiny file.
  directory_past_end[good.size() - 3] = '\x7F';  // central directory offset, high byte

  // Bytes in which no end record can be found give kNotAZip; once one is found, the error names
  // what is wrong with the archive.
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain text", "just some text, certainly not a zip archive\n", std::string(kNotAZip)},
      {"empty", "", std::string(kNotAZip)},
      {"end record cut off", good.substr(0, good.size() - 3), std::string(kNotAZip)},
      {"second disk", write_zip(ZipSpec{.entries = {{.name = "a", .data = "x"}}, .disk = 1}),
       "unsupported Zip archive: archives spanning several disks are not supported"},
      {"second disk, zip64",
       write_zip(ZipSpec{.entries = {{.name = "a", .data = "x"}}, .zip64_end = true, .disk = 2}),
       "unsupported Zip archive: archives spanning several disks are not supported"},
      {"damaged directory header", bad_directory, "invalid Zip archive: Invalid Central Directory header"},
      {"directory past its end record", directory_past_end,
       "invalid Zip archive: central directory lies outside the archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = Archive::open(as_bytes(c.bytes));
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), c.expected);
  }
}

TEST(ZipReader, OpeningAnEntryChecksHeaderEncryptionAndMethod) {
  // Encryption is recognised in two ways, by flag bit 0 ("locked") and by method 99 ("aes"), and
  // both give the same message. Method 6 is a real Zip method that the reader does not decode.
  std::string zip = write_zip(ZipSpec{.entries = {
                                          {.name = "ok", .data = "fine"},
                                          {.name = "locked", .data = "secret", .method = 0, .flags = 1},
                                          {.name = "aes", .data = "secret", .method = 99, .payload = "xxxx"},
                                          {.name = "imploded", .data = "old", .method = 6, .payload = "xxx"},
                                          {.name = "damaged", .data = "header"},
                                      }});
  const auto locals = testing::find_signature(zip, 0x04034b50);
  // Changes the 'K' in the fifth entry's local header signature. The central directory stays
  // intact, so the archive must still open and the damage shows when that entry is opened.
  zip[locals[4] + 1] = 'Q';
  auto archive = Archive::open(as_bytes(zip));
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_TRUE(archive->open_entry("ok"));
  // "OK" differs from the stored "ok" by case alone and must not be found.
  const std::pair<const char*, const char*> cases[] = {
      {"locked", "unsupported Zip archive: Password required to decrypt file"},
      {"aes", "unsupported Zip archive: Password required to decrypt file"},
      {"imploded", "unsupported Zip archive: Compression method 6 not supported"},
      {"damaged", "invalid Zip archive: Invalid local file header"},
      {"OK", "invalid Zip archive: specified file not found in archive"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    auto entry = archive->open_entry(name);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), expected);
  }
}

TEST(ZipReader, ReadsPastPrependedBytesAndFindsExactByteNames) {
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "classic");
    // A stub before the archive, its offsets not adjusted (as self-extractors do).
    const std::string zip = write_zip(ZipSpec{.entries = {{.name = "Dir/\xFF name", .data = "first", .zip64 = zip64},
                                                          {.name = "dir/\xFF name", .data = "second", .zip64 = zip64}},
                                              .zip64_end = zip64,
                                              .prefix = std::string(1000, '#')});
    auto archive = Archive::open(as_bytes(zip));
    ASSERT_TRUE(archive) << archive.error();
    // Matches neither name: lookup compares bytes, without folding case.
    EXPECT_EQ(archive->find("dir/\xFF Name"), nullptr);
    auto second = read_entry(zip, "dir/\xFF name");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, "second");
  }
}

TEST(ZipReader, EntryLargerThanTheLimitStopsWithoutProducingIt) {
  // 8 MiB of zeros against a limit of 1 MiB. They compress to very little, so the size of the
  // archive gives no hint of the output.
  const std::string zeros(8 << 20, '\0');
  const std::uint64_t limit = 1 << 20;
  const std::string honest = write_zip(ZipSpec{.entries = {{.name = "bomb", .data = zeros}}});
  auto read = read_entry(honest, "bomb", limit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "i/o error: Zip entry decompresses to more than the limit of 1048576 bytes");

  // A header that understates the size: decoding stops at the declared size.
  const std::string lying = write_zip(ZipSpec{.entries = {{.name = "bomb", .data = zeros, .declared_size = 1000}}});
  auto archive = Archive::open(as_bytes(lying));
  ASSERT_TRUE(archive);
  auto entry = archive->open_entry("bomb");
  ASSERT_TRUE(entry);
  std::uint64_t received = 0;
  // Streams instead of using read_all so that the bytes handed out before the failure can be
  // counted: at most 1,000 of the 8 MiB.
  auto streamed = entry->read(
      [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        received += chunk.size();
        return {};
      },
      limit);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "i/o error: Zip entry is longer than its header says");
  EXPECT_LE(received, 1000u);
}

TEST(ZipReader, ReadsArchivesMadeByZipAndSevenZip) {
  // Info-ZIP zip, Deflate.
  auto docx = read_entry(fixture("zip_made.docx"), "word/document.xml");
  ASSERT_TRUE(docx) << docx.error();
  EXPECT_TRUE(docx->starts_with("<?xml"));
  // zip streaming from stdin: ZIP64 end records, sizes in a data descriptor.
  auto streamed = read_entry(fixture("zip64_stream.zip"), "-");
  // zip names an entry read from standard input "-".
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(*streamed, "streamed through zip\n");
  // 7-Zip, Deflate64.
  const std::string seven = fixture("deflate64.zip");
  auto repeats = read_entry(seven, "repeats.bin");
  ASSERT_TRUE(repeats) << repeats.error();
  EXPECT_TRUE(*repeats == deflate64_fixture_content());
  // The stream uses what plain Deflate lacks: zlib refuses it.
  auto archive = Archive::open(as_bytes(seven));
  auto entry = archive->open_entry("repeats.bin");
  ASSERT_TRUE(entry);
  // Makes sure the zlib check below really runs on a Deflate64 entry.
  EXPECT_EQ(entry->entry().method, method::kDeflate64);
  // More room than the 304,004 bytes of content, so zlib cannot fail for lack of output space.
  std::string inflated(400'000, '\0');
  z_stream z{};
  // Negative window bits select raw Deflate, without the zlib header and trailer that Zip entries
  // do not have.
  ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = const_cast<Bytef*>(entry->compressed().data());
  z.avail_in = static_cast<uInt>(entry->compressed().size());
  z.next_out = reinterpret_cast<Bytef*>(inflated.data());
  z.avail_out = static_cast<uInt>(inflated.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_DATA_ERROR);
  inflateEnd(&z);
}

}  // namespace
}  // namespace kiru::zip
