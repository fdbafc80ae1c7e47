/*
 * Builds Zip archives in memory. write_zip walks the entries once, appending each local header and
 * payload to the output while it collects the matching central records in a second string; the
 * directory and the end records follow. zip_compress picks the codec helper for an entry without a
 * raw payload, and a codec failure surfaces as a runtime_error. Overridden checksums, sizes and
 * payloads are written as given, so headers can deliberately disagree with the data.
 */
#include "zip_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace kiru::testing {
namespace {

// Writes the low byte first and ignores bits above 16. Through put32, 0x04034b50 becomes the bytes
// 50 4B 03 04, the familiar "PK" start.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string deflate_raw(std::string_view data) {
  z_stream z{};
  // Negative window bits select raw deflate without the zlib header and trailer, which is the form
  // Zip stores.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // With deflateBound's worst-case size, a single Z_FINISH call can complete, so anything but
  // Z_STREAM_END counts as failure.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(std::string_view data) {
  // The library asks for room of the input plus 1% plus 600 bytes: 1000 bytes of input give 1610.
  // `size` goes in as the capacity and comes back as the length written.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               1, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(size);
  return out;
}

// Puts Zip's small LZMA header before a raw LZMA1 stream. That stream describes neither its
// properties nor its dictionary, so the header must carry the values the encoder used.
std::string lzma_zip(std::string_view data, bool end_marker) {
  lzma_options_lzma options{};
  // Small presets and dictionaries keep fixtures cheap to write and to read,
  // which matters most under the sanitizers.
  lzma_lzma_preset(&options, 1);
  options.dict_size = 1u << 16;
  options.ext_flags = 0;  // LZMA1EXT without the flag writes no end marker
  // The raw encoder ends plain LZMA1 with an end marker, so the choice of filter id decides
  // whether there is one. The list must finish with LZMA_VLI_UNKNOWN.
  const lzma_filter filters[] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma");
  out.resize(pos);
  std::string header;
  put16(header, 0x0510);  // encoder version
  // Length of the properties that follow: one packed byte and the four-byte dictionary size.
  put16(header, 5);
  // Packs three settings into one byte. The preset's pb 2, lp 0 and lc 3 give (2 * 5 + 0) * 9 + 3
  // = 93.
  header += static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc);
  put32(header, options.dict_size);
  return header + out;
}

// Produces a complete .xz stream with its own header, index and CRC64, so unlike LZMA it needs no
// extra Zip header.
std::string xz(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos,
                              out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // The return value is either a length or an error code, so it must be tested before it is used
  // to resize.
  if (ZSTD_isError(size)) throw std::runtime_error("zstd");
  out.resize(size);
  return out;
}

}  // namespace

// `flags` matters for LZMA alone. A method without an encoder throws, yet an entry can still carry
// such a number when it brings its own payload.
std::string zip_compress(std::uint16_t method, std::string_view data, std::uint16_t flags) {
  switch (method) {
    case 0:
      return std::string(data);
    case 8:
      return deflate_raw(data);
    case 12:
      return bzip2(data);
    case 14:
      return lzma_zip(data, (flags & 2) != 0);
    case 93:
      return zstd(data);
    case 95:
      return xz(data);
    default:
      throw std::runtime_error("no encoder for this method");
  }
}

std::string write_zip(const ZipSpec& spec) {
  std::string out = spec.prefix;
  // Offsets count from here, not from the start of the output. With a 10-byte prefix, the first
  // local header sits at byte 10 but is recorded at offset 0.
  const std::size_t base = out.size();
  std::string directory;
  for (const auto& e : spec.entries) {
    const std::string payload = e.payload ? *e.payload : zip_compress(e.method, e.data, e.flags);
    // The checksum covers the uncompressed content, also when a raw payload replaces the
    // compressed form.
    const std::uint32_t crc = e.crc ? *e.crc
                                    : static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                         e.data.size()));
    // Only the uncompressed size can be overridden; the compressed size is the payload's real
    // length.
    const std::uint64_t usize = e.declared_size.value_or(e.data.size());
    const std::uint64_t csize = payload.size();
    // Must be taken before the local header is appended, as it points at that header's first byte.
    const std::uint64_t offset = out.size() - base;
    const std::uint16_t needed = e.zip64 ? 45 : 20;
    // A saturated 32-bit field sends the reader to the ZIP64 extra field for the real value.
    const std::uint32_t small_u = e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(usize);
    const std::uint32_t small_c = e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(csize);

    std::string local_extra, central_extra;
    if (e.zip64) {
      // Field id 1 is ZIP64. Its 16 bytes are the two sizes, uncompressed first, the reverse of
      // their order in the header itself.
      put16(local_extra, 1);
      put16(local_extra, 16);
      put64(local_extra, usize);
      put64(local_extra, csize);
      put16(central_extra, 0x5455);  // an unrelated field first: the reader must skip it
      put16(central_extra, 5);
      central_extra += std::string(5, '\0');
      put16(central_extra, 1);
      // The central copy has 24 bytes: the same two sizes and then the local header's offset,
      // which a local header has no use for.
      put16(central_extra, 24);
      put64(central_extra, usize);
      put64(central_extra, csize);
      put64(central_extra, offset);
    }

    // What the local header and the central record both say, from "version needed" on.
    const auto put_shared_fields = [&](std::string& to, const std::string& extra) {
      // Both headers take these fields from one place, so they agree except for the length of
      // their extra fields.
      put16(to, needed);
      put16(to, e.flags);
      put16(to, e.method);
      put16(to, 0);     // time
      put16(to, 0x21);  // date: 1980-01-01
      put32(to, crc);
      put32(to, small_c);
      put32(to, small_u);
      put16(to, static_cast<std::uint32_t>(e.name.size()));
      put16(to, static_cast<std::uint32_t>(extra.size()));
    };

    put32(out, 0x04034b50);
    put_shared_fields(out, local_extra);
    out += e.name;
    out += local_extra;
    out += payload;

    put32(directory, 0x02014b50);
    // "Version made by" exists only in the central record. After the shared fields come the
    // comment length, start disk and the two attribute fields, all zero.
    put16(directory, 0x031E);
    put_shared_fields(directory, central_extra);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    directory += e.name;
    directory += central_extra;
  }
  // Taken before the directory is appended, so it marks the first central record.
  const std::uint64_t directory_offset = out.size() - base;
  out += directory;
  const std::uint64_t count = spec.entries.size();
  if (spec.zip64_end) {
    const std::uint64_t record = out.size() - base;
    put32(out, 0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8 = 44. Adding a field below
    // means changing it.
    put64(out, 44);
    put16(out, 0x031E);
    put16(out, 45);
    put32(out, spec.disk);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory.size());
    put64(out, directory_offset);
    // The locator has a fixed size and sits directly before the classic end record, which is how a
    // reader finds the variable ZIP64 record through `record`.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  // In ZIP64 form the disk number, counts, size and offset live in the record above, and here
  // every one of them is saturated.
  put16(out, spec.zip64_end ? 0xFFFF : spec.disk);
  put16(out, spec.zip64_end ? 0xFFFF : 0);
  put16(out, spec.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
  put16(out, spec.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
  put32(out, spec.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
  put32(out, spec.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
  // No archive comment, so the classic end record is exactly the last 22 bytes.
  put16(out, 0);
  return out;
}

std::vector<std::size_t> find_signature(std::string_view bytes, std::uint32_t signature) {
  std::string needle;
  put32(needle, signature);
  std::vector<std::size_t> at;
  // Advancing by one byte finds overlapping matches too. The search knows nothing of Zip
  // structure, so a match inside a payload is reported like a header.
  for (std::size_t pos = bytes.find(needle); pos != std::string_view::npos; pos = bytes.find(needle, pos + 1))
    at.push_back(pos);
  return at;
}

}  // namespace kiru::testing
