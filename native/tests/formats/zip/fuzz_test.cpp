// Seeded random mutations of real archives, Deflate64 streams and document
// XML, run against the Zip reader, the Deflate64 inflater and
// extract_docx_text. Built with AddressSanitizer and UBSan: a fault aborts
// the run; otherwise every input must end in a value or a well-formed error.
// KIRU_FUZZ_SECONDS (default 20) bounds the wall time, KIRU_FUZZ_SEED picks
// another sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "formats/zip/deflate64.h"
#include "formats/zip/zip_reader.h"
#include "library/documents/docx_text.h"
#include "support/mutator.h"
#include "support/temp_files.h"
#include "support/zip_writer.h"

// A small quarantine lets freed buffers be reused soon; with the default one
// every decoder's buffers land on fresh pages and page faults dominate.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace kiru {
namespace {

using testing::as_bytes;

// 1 MiB of output per item. It is passed as the limit to the entry reads and the document
// extraction, and the Deflate64 sink below applies it by hand, so one input that expands hugely
// cannot use up the run.
constexpr std::uint64_t kFuzzLimit = 1 << 20;

// The fallback applies when the variable is unset. Text that is not a number gives 0 through atof,
// and 0 seconds means the fuzz loop does no round.
double env_number(const char* name, double fallback) {
  const char* value = std::getenv(name);
  return value ? std::atof(value) : fallback;
}

// Four fixtures come first, then twelve generated archives: six methods, each in classic and zip64
// form. The fuzz test takes deflate64.zip by its index 3, so the order of the names matters.
std::vector<std::string> seed_archives() {
  const std::filesystem::path fixtures = KIRU_ZIP_FIXTURES;
  std::vector<std::string> seeds;
  for (const char* name : {"zip_made.docx", "deflate64.docx", "zip64_stream.zip", "deflate64.zip"})
    seeds.push_back(testing::read_text(fixtures / name));
  const std::string xml =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>Hello &amp; "
      "w\xC3\xB6rld</w:t></w:r></w:p><w:p/><w:p></w:p></w:body></w:document>";
  // For method 14 the zip64 variant sets flag value 2 (an end marker closes the LZMA data) and the
  // classic one leaves it 0, so both LZMA forms are among the seeds.
  for (std::uint16_t method : {0, 8, 12, 14, 93, 95})
    for (bool zip64 : {false, true})
      seeds.push_back(testing::write_zip(testing::ZipSpec{
          .entries = {{.name = "[Content_Types].xml", .data = "<Types/>", .method = method, .zip64 = zip64},
                      {.name = "word/document.xml",
                       .data = xml,
                       .method = method,
                       .flags = static_cast<std::uint16_t>(method == 14 && zip64 ? 2 : 0),
                       .zip64 = zip64}},
          .zip64_end = zip64}));
  return seeds;
}

using kiru::testing::Mutator;

// A header field near a signature set to an edge value.
void corrupt_field(Mutator& m, std::string& s) {
  // Local header, central directory header, end record, zip64 end record and zip64 locator.
  static constexpr std::uint32_t kSignatures[] = {0x04034b50, 0x02014b50, 0x06054b50, 0x06064b50, 0x07064b50};
  const auto at = testing::find_signature(s, kSignatures[m.below(5)]);
  // An archive without the chosen record is left as it is; classic seeds, for instance, have no
  // zip64 records.
  if (at.empty()) return;
  // Skips the four signature bytes and lands 4 to 43 bytes after the record's start, inside its
  // fixed fields or just past them.
  const std::size_t field = at[m.below(at.size())] + 4 + m.below(40);
  static constexpr std::uint32_t kValues[] = {0, 1, 0xFF, 0xFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000};
  std::uint32_t value = m.below(2) ? kValues[m.below(7)] : static_cast<std::uint32_t>(m.below(0x100000000ull));
  const std::size_t width = m.below(2) ? 2 : 4;
  // Writes little-endian, as Zip stores its numbers: 0xFFFF at width 4 becomes FF FF 00 00. The
  // bound check is needed because a record near the end may have fewer bytes left than the chosen
  // offset.
  for (std::size_t i = 0; i < width && field + i < s.size(); ++i, value >>= 8)
    s[field + i] = static_cast<char>(value & 0xFF);
}

// Shared by opening the archive, opening an entry and reading it: each failure has to start with
// one of these three prefixes.
bool well_formed_zip_error(const std::string& e) {
  return e.starts_with("invalid Zip archive: ") || e.starts_with("unsupported Zip archive: ") ||
         e.starts_with("i/o error: ");
}

TEST(ZipFuzz, MutatedInputsNeverFault) {
  const double seconds = env_number("KIRU_FUZZ_SECONDS", 20);
  const auto seed = static_cast<std::uint64_t>(env_number("KIRU_FUZZ_SEED", 1));
  // The clock is compared between rounds, so a round that has begun still finishes. The double
  // duration allows fractions of a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto seeds = seed_archives();

  // The raw Deflate64 stream out of the 7-Zip fixture.
  std::string deflate64_stream;
  {
    auto archive = zip::Archive::open(as_bytes(seeds[3]));
    ASSERT_TRUE(archive);
    auto entry = archive->open_entry("repeats.bin");
    ASSERT_TRUE(entry);
    // Copied into a string because the stream is mutated in every round, long after the archive
    // and the entry have gone out of scope.
    deflate64_stream.assign(reinterpret_cast<const char*>(entry->compressed().data()), entry->compressed().size());
  }
  const std::string xml_seed =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"x\">]><w:document><w:p><w:r><w:t "
      "xml:space=\"preserve\">a &amp; &#233; <![CDATA[c]]></w:t></w:r><!-- c --></w:p ><w:p/></w:document>";

  // One generator feeds the seed choice, the field corruption and all the mutations. Adding,
  // removing or reordering a draw changes the inputs that a given seed produces from there on.
  Mutator mutate(seed);
  std::uint64_t runs = 0, opened = 0, read_ok = 0, docx_ok = 0;
  const auto discard = [](std::span<const std::uint8_t>) -> Result<void> { return {}; };
  while (std::chrono::steady_clock::now() < deadline) {
    ++runs;
    // The callback adds corrupt_field to the mutator's own changes, since random edits seldom hit
    // a header field with an edge value.
    const std::string input = mutate.mutate(seeds[mutate.below(seeds.size())], {}, 4,
                                            [&](std::string& text) { corrupt_field(mutate, text); });
    auto archive = zip::Archive::open(as_bytes(input));
    if (archive) {
      ++opened;
      for (const auto& entry : archive->entries()) {
        auto reader = archive->open_entry(entry);
        if (!reader) {
          ASSERT_TRUE(well_formed_zip_error(reader.error())) << reader.error();
          // A refused entry is a valid outcome; the others in the same archive are still tried.
          continue;
        }
        auto read = reader->read(discard, kFuzzLimit);
        if (read) ++read_ok;
        else ASSERT_TRUE(well_formed_zip_error(read.error())) << read.error();
      }
    } else {
      ASSERT_TRUE(well_formed_zip_error(archive.error())) << archive.error();
    }
    // Runs on the same bytes even when the reader refused them, so the extractor meets broken
    // archives too. Its errors need only be non-empty.
    auto text = resume::extract_docx_text(as_bytes(input), kFuzzLimit);
    if (text) ++docx_ok;
    else ASSERT_FALSE(text.error().empty());

    std::uint64_t inflated = 0;
    const std::string stream = mutate.mutate(deflate64_stream);
    auto done = zip::inflate_deflate64(as_bytes(stream), [&](std::span<const std::uint8_t> chunk) -> Result<void> {
      // Counted before the comparison, so the chunk that crosses 1 MiB is the one that ends
      // decoding.
      inflated += chunk.size();
      return inflated > kFuzzLimit ? Result<void>(error("limit")) : Result<void>{};
    });
    if (!done) {
      // The sink's own error must come back unchanged, hence the exact comparison with "limit";
      // other failures must carry the decoder's prefix.
      ASSERT_TRUE(done.error() == "limit" || done.error().starts_with(zip::kDeflate64Corrupt)) << done.error();
    }

    auto xml = resume::document_xml_text(mutate.mutate(xml_seed));
    if (!xml) {
      // An XML error must stay on one line, whatever the damaged document contained.
      ASSERT_EQ(xml.error().find('\n'), std::string::npos);
    }
  }
  // The counts show how many mutated inputs still got past opening, and the seed lets the sequence
  // be run again.
  std::printf("zip fuzz: %llu inputs, %llu opened, %llu entries read, %llu documents extracted (seed %llu)\n",
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(opened),
              static_cast<unsigned long long>(read_ok), static_cast<unsigned long long>(docx_ok),
              static_cast<unsigned long long>(seed));
}

}  // namespace
}  // namespace kiru
