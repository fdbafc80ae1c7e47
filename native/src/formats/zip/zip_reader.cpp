/*
 * Opens a Zip archive held in memory and streams entries out of it decompressed. Opening works
 * from the back: locate_directory finds the end record, and read_directory turns the central
 * directory it describes into Entry values with ZIP64 values and shifted offsets applied.
 * open_entry then checks one local header and cuts out the compressed bytes behind it.
 * EntryReader::read picks the codec by method and gives it a wrapped sink that counts and
 * checksums each chunk before passing it on. Sizes, method and CRC come from the central
 * directory; the local header supplies just its signature and two lengths.
 */
#include "formats/zip/zip_reader.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace kiru::zip {
namespace {

// Compared with little-endian reads, so 0x06054b50 stands for the bytes 50 4B 05 06 in the
// archive: "PK", then two bytes naming the record.
constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EocdSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

// Fixed parts of the records, in bytes. Names, extra fields and comments follow them and are added
// from their own length fields.
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EocdSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The comment length is a 16-bit field, which bounds how far back the end record can lie.
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
// Bit 1 of the entry's flags, consulted just for LZMA because other methods give that bit another
// meaning.
constexpr std::uint16_t kFlagLzmaEndMarker = 0x0002;

// Decompressed bytes go to the sink in pieces of this size.
constexpr std::size_t kChunkSize = 64 * 1024;
// Compressed input is handed to the codecs (whose counters are 32-bit) in
// pieces no larger than this.
constexpr std::size_t kInputPiece = 1u << 30;
// XZ streams name their own dictionary size; this bounds what one may ask for.
constexpr std::uint64_t kXzMemoryLimit = 256ull * 1024 * 1024;

Error invalid(std::string_view detail) { return error("invalid Zip archive: " + std::string(detail)); }
Error unsupported(std::string_view detail) { return error("unsupported Zip archive: " + std::string(detail)); }
Error io(std::string_view detail) { return error("i/o error: " + std::string(detail)); }

// Used both for a declared size above the limit and for output that grows past it.
Error too_large(std::uint64_t limit) {
  return io("Zip entry decompresses to more than the limit of " + std::to_string(limit) + " bytes");
}

// Little-endian reads with the bounds checked by the caller.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is promoted to int before the shift, so the high one is not cut off: 50 4B gives
  // 0x4B50.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // The upper half is widened to unsigned first; as a promoted int, 0x8000 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// True when [offset, offset + size) lies inside `total` bytes.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  // Subtracts instead of adding, since offset + size could wrap around 64 bits and look small.
  // With a total of 100, offset 90 takes size 10 but not 11.
  return offset <= total && size <= total - offset;
}

// Accepts an arbitrary 64-bit position: the bounds test comes before the narrowing and the read.
bool signature_at(std::span<const std::uint8_t> b, std::uint64_t at, std::uint32_t signature) {
  return fits(at, 4, b.size()) && u32(b, static_cast<std::size_t>(at)) == signature;
}

// What an end record states, not yet checked against the archive; read_directory does that.
// `offset` is as stored, so it ignores prepended bytes, whereas `end` is a real position in the
// buffer. The gap between the two reveals the shift.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the central directory should end: the (ZIP64) end record
};

// The directory an end record describes, refused when the archive spans
// several disks (the same fields in the classic and the ZIP64 record).
Result<Directory> single_disk_directory(std::uint64_t disk, std::uint64_t directory_disk, std::uint64_t on_disk,
                                        std::uint64_t total, std::uint64_t size, std::uint64_t offset,
                                        std::uint64_t end) {
  // Disk numbers count from zero, so a single-disk archive has 0 in both and the same entry count
  // for this disk as for the whole.
  if (disk != 0 || directory_disk != 0 || on_disk != total)
    return unsupported("archives spanning several disks are not supported");
  return Directory{total, size, offset, end};
}

// Scans backwards for the classic end record, then lets a ZIP64 record take over if a locator
// stands directly before it.
Result<Directory> locate_directory(std::span<const std::uint8_t> b) {
  if (b.size() < kEocdSize) return error(std::string(kNotAZip));
  // The end record sits at the very end, followed only by its comment.
  std::optional<std::size_t> eocd;
  // A 100,000-byte archive is searched from 99,978 down to 34,443; one of 65,557 bytes or less is
  // searched down to 0.
  const std::size_t lowest = b.size() - kEocdSize > kMaxCommentSize ? b.size() - kEocdSize - kMaxCommentSize : 0;
  // Starts one past the last candidate because the condition decrements before the body runs,
  // which lets an unsigned index reach 0.
  for (std::size_t at = b.size() - kEocdSize + 1; at-- > lowest;) {
    // The stated comment must fit too, so signature bytes that occur by chance are passed over
    // when the length after them runs past the end. Bytes left over behind the comment are
    // tolerated.
    if (u32(b, at) == kEocdSignature && at + kEocdSize + u16(b, at + 20) <= b.size()) {
      eocd = at;
      break;
    }
  }
  if (!eocd) return error(std::string(kNotAZip));
  const std::size_t e = *eocd;

  // The length test keeps the subtraction from wrapping. A locator found here decides for ZIP64
  // even when no classic field reads all ones.
  const bool zip64 = e >= kZip64LocatorSize && u32(b, e - kZip64LocatorSize) == kZip64LocatorSignature;
  if (!zip64) {
    return single_disk_directory(u16(b, e + 4), u16(b, e + 6), u16(b, e + 8), u16(b, e + 10), u32(b, e + 12),
                                 u32(b, e + 16), e);
  }

  const std::size_t locator = e - kZip64LocatorSize;
  const std::uint32_t record_disk = u32(b, locator + 4);
  const std::uint64_t stated = u64(b, locator + 8);
  const std::uint32_t disks = u32(b, locator + 16);
  if (record_disk != 0 || disks > 1) return unsupported("archives spanning several disks are not supported");
  // The record normally lies where the locator says; with bytes prepended to
  // the archive it is found right before the locator instead.
  std::uint64_t record = stated;
  // Requiring the record to end no later than the locator also keeps the field reads below, which
  // go up to r + 56, inside the buffer.
  if (!signature_at(b, record, kZip64EocdSignature) || !fits(record, kZip64EocdSize, locator)) {
    if (locator < kZip64EocdSize) return invalid("ZIP64 end of central directory record not found");
    // Assumes a record of exactly the 56 fixed bytes, directly before the locator.
    record = locator - kZip64EocdSize;
    if (!signature_at(b, record, kZip64EocdSignature))
      return invalid("ZIP64 end of central directory record not found");
  }
  const auto r = static_cast<std::size_t>(record);
  // Passes the position where the record was found, not the stated one, so that read_directory can
  // work out the shift.
  return single_disk_directory(u32(b, r + 16), u32(b, r + 20), u64(b, r + 24), u64(b, r + 32), u64(b, r + 40),
                               u64(b, r + 48), record);
}

// Applies the ZIP64 extended information extra field: each 32-bit field that
// reads all ones is replaced, in this order, by a 64-bit value from it.
Result<void> apply_zip64(std::span<const std::uint8_t> extra, std::uint32_t usize, std::uint32_t csize,
                         std::uint32_t offset, Entry& entry) {
  const bool need_usize = usize == 0xFFFFFFFF, need_csize = csize == 0xFFFFFFFF, need_offset = offset == 0xFFFFFFFF;
  // Without an all-ones value the extra data is not looked at, so damage in it does not matter.
  if (!need_usize && !need_csize && !need_offset) return {};
  // Each extra field is a 2-byte id, a 2-byte size and that many bytes. A field claiming more than
  // is left ends the walk and counts as missing.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = u16(extra, at);
    const std::uint16_t size = u16(extra, at + 2);
    if (at + 4 + size > extra.size()) break;
    if (id == kZip64ExtraId) {
      const auto field = extra.subspan(at + 4, size);
      std::size_t pos = 0;
      // Reads the next 8 bytes and moves on, so a value absent from the field takes no room. If
      // just compressed size and offset are all ones, they are read at 0 and 8.
      auto take = [&](std::uint64_t& out) {
        if (pos + 8 > field.size()) return false;
        out = u64(field, pos);
        pos += 8;
        return true;
      };
      if ((need_usize && !take(entry.uncompressed_size)) || (need_csize && !take(entry.compressed_size)) ||
          (need_offset && !take(entry.local_header_offset)))
        return invalid("ZIP64 extra field is too short");
      return {};
    }
    at += 4 + size;
  }
  return invalid("ZIP64 extra field is missing");
}

// Reads exactly the stated number of records; one damaged record fails the whole directory.
Result<std::vector<Entry>> read_directory(std::span<const std::uint8_t> b, const Directory& dir) {
  // Comparing in this order avoids wrapping, and proves that offset + size below stays within
  // `end`.
  if (dir.offset > dir.end || dir.size > dir.end - dir.offset)
    return invalid("central directory lies outside the archive");
  // Bytes prepended to the archive (a self-extractor stub) shift every
  // offset; the directory still ends where its end record starts.
  std::uint64_t shift = dir.end - (dir.offset + dir.size);
  // With stated offset 1000, size 200 and the end record at 1700, the shift is 500 and the
  // directory starts at 1500. If a record signature stands at 1000 after all, the gap lies behind
  // the directory and nothing is shifted.
  if (shift != 0 && (dir.entries == 0 || signature_at(b, dir.offset, kCentralSignature))) shift = 0;
  // A record takes at least 46 bytes, so 920 bytes hold at most 20. This ties the reservation
  // below to bytes really present rather than to a stated count.
  if (dir.entries > dir.size / kCentralSize) return invalid("central directory is too small for its entry count");

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(dir.entries));
  const auto directory = b.subspan(static_cast<std::size_t>(dir.offset + shift), static_cast<std::size_t>(dir.size));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    if (at + kCentralSize > directory.size() || u32(directory, at) != kCentralSignature)
      return invalid("Invalid Central Directory header");
    Entry entry;
    entry.flags = u16(directory, at + 8);
    entry.method = u16(directory, at + 10);
    entry.crc32 = u32(directory, at + 16);
    // Kept as raw 32-bit values because apply_zip64 recognises a replaced field by its all ones.
    const std::uint32_t csize = u32(directory, at + 20), usize = u32(directory, at + 24);
    const std::size_t name_size = u16(directory, at + 28), extra_size = u16(directory, at + 30),
                      comment_size = u16(directory, at + 32);
    const std::uint32_t offset = u32(directory, at + 42);
    if (at + kCentralSize + name_size + extra_size + comment_size > directory.size())
      return invalid("Invalid Central Directory header");
    entry.compressed_size = csize;
    entry.uncompressed_size = usize;
    entry.local_header_offset = offset;
    const auto name = directory.subspan(at + kCentralSize, name_size);
    entry.name.assign(name.begin(), name.end());
    if (auto z = apply_zip64(directory.subspan(at + kCentralSize + name_size, extra_size), usize, csize, offset, entry);
        !z)
      return Error{z.error()};
    // A ZIP64 offset can be near the 64-bit maximum, where adding the shift would wrap to a small,
    // plausible position. Whether it lies inside the archive is checked in open_entry.
    if (entry.local_header_offset > std::numeric_limits<std::uint64_t>::max() - shift)
      return invalid("local header offset is out of range");
    entry.local_header_offset += shift;
    entries.push_back(std::move(entry));
    at += kCentralSize + name_size + extra_size + comment_size;
  }
  return entries;
}

// Must name the same methods as the switch in EntryReader::read, since open_entry relies on it to
// refuse the rest early.
bool method_supported(std::uint16_t m) {
  return m == method::kStored || m == method::kDeflate || m == method::kDeflate64 || m == method::kBzip2 ||
         m == method::kLzma || m == method::kZstd || m == method::kXz;
}

// ---- codecs: each streams `input` decompressed into `sink`, returning the
// sink's errors unchanged and its own as "i/o error: ...".

Error truncated() { return io("unexpected end of compressed data"); }

// Sends views of the input without copying: 150,000 bytes go out as 65,536, 65,536 and 18,928.
// Empty input never calls the sink.
Result<void> copy_stored(std::span<const std::uint8_t> input, const ChunkSink& sink) {
  for (std::size_t at = 0; at < input.size(); at += kChunkSize)
    if (auto sent = sink(input.subspan(at, std::min(kChunkSize, input.size() - at))); !sent) return sent;
  return {};
}

Result<void> inflate_deflate(std::span<const std::uint8_t> input, const ChunkSink& sink) {
  z_stream z{};
  // Negative window bits select raw Deflate, without a zlib header or trailer.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return io("could not start the Deflate decoder");
  // Releases the decoder on each return below, including those caused by the sink.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  std::array<std::uint8_t, kChunkSize> out;
  std::size_t fed = 0;
  for (;;) {
    // Refills only once the last piece is used up, so input of 5 GiB is fed as five pieces.
    if (z.avail_in == 0 && fed < input.size()) {
      const std::size_t piece = std::min(kInputPiece, input.size() - fed);
      z.next_in = const_cast<Bytef*>(input.data() + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = out.size() - z.avail_out;
    // Z_BUF_ERROR is deliberately not listed: it means no progress was possible, which the
    // truncation test at the end of the loop settles.
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT)
      return io(std::string("corrupt deflate stream: ") + (z.msg ? z.msg : "invalid data"));
    if (status == Z_MEM_ERROR) return io("out of memory while inflating");
    // Must come before the end-of-stream test, because the final call can still deliver bytes.
    if (produced != 0)
      if (auto sent = sink(std::span<const std::uint8_t>(out.data(), produced)); !sent) return sent;
    if (status == Z_STREAM_END) return {};
    // All three conditions are needed: with the input used up, zlib may still hold output that did
    // not fit the buffer, so only a round that yields nothing proves truncation.
    if (produced == 0 && z.avail_in == 0 && fed == input.size()) return truncated();
  }
}

// The same loop as inflate_deflate, for one bzip2 stream.
Result<void> decode_bzip2(std::span<const std::uint8_t> input, const ChunkSink& sink) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return io("could not start the bzip2 decoder");
  struct End {
    bz_stream& bz;
    ~End() { BZ2_bzDecompressEnd(&bz); }
  } end{bz};
  std::array<char, kChunkSize> out;
  std::size_t fed = 0;
  for (;;) {
    if (bz.avail_in == 0 && fed < input.size()) {
      const std::size_t piece = std::min(kInputPiece, input.size() - fed);
      bz.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data() + fed));
      bz.avail_in = static_cast<unsigned>(piece);
      fed += piece;
    }
    bz.next_out = out.data();
    bz.avail_out = static_cast<unsigned>(out.size());
    const int status = BZ2_bzDecompress(&bz);
    const std::size_t produced = out.size() - bz.avail_out;
    if (status == BZ_MEM_ERROR) return io("out of memory while decompressing bzip2 data");
    if (status != BZ_OK && status != BZ_STREAM_END) return io("corrupt bzip2 data");
    if (produced != 0)
      if (auto sent = sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()), produced));
          !sent)
        return sent;
    if (status == BZ_STREAM_END) return {};
    // bzip2 reports BZ_OK even when it is starved of input, so without this test a truncated
    // stream would loop forever.
    if (produced == 0 && bz.avail_in == 0 && fed == input.size()) return truncated();
  }
}

// Runs an initialised liblzma decoder over the input.
Result<void> run_lzma(lzma_stream& s, std::span<const std::uint8_t> input, const ChunkSink& sink,
                      std::string_view what) {
  // From here on this function releases the stream; callers call lzma_end themselves only when
  // initialisation failed.
  struct End {
    lzma_stream& s;
    ~End() { lzma_end(&s); }
  } end{s};
  std::array<std::uint8_t, kChunkSize> out;
  s.next_in = input.data();
  s.avail_in = input.size();
  for (;;) {
    s.next_out = out.data();
    s.avail_out = out.size();
    // avail_in is a size_t, so the input needs no splitting. Once it is used up, LZMA_FINISH tells
    // the decoder that no more will come.
    const lzma_ret status = lzma_code(&s, s.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = out.size() - s.avail_out;
    // Sent before the status is judged, so bytes decoded ahead of an error still reach the sink.
    if (produced != 0)
      if (auto sent = sink(std::span<const std::uint8_t>(out.data(), produced)); !sent) return sent;
    switch (status) {
      case LZMA_OK:
        break;
      case LZMA_STREAM_END:
        return {};
      // Each call gets an empty output buffer, so a lack of progress can only mean a lack of
      // input.
      case LZMA_BUF_ERROR:
        return truncated();
      case LZMA_MEM_ERROR:
        return io("out of memory while decompressing " + std::string(what) + " data");
      case LZMA_MEMLIMIT_ERROR:
        return io(std::string(what) + " data needs more memory than allowed");
      case LZMA_OPTIONS_ERROR:
        return io("unsupported " + std::string(what) + " options");
      default:
        return io("corrupt " + std::string(what) + " data");
    }
  }
}

// Zip's LZMA entries: a 2-byte encoder version, a 2-byte properties size, the
// 5-byte LZMA1 properties, then raw LZMA1 data, with an end marker when the
// entry's flag bit 1 says so.
Result<void> decode_lzma(std::span<const std::uint8_t> input, const Entry& entry, const ChunkSink& sink) {
  if (input.size() < 4) return truncated();
  const std::size_t props_size = u16(input, 2);
  if (props_size != 5) return io("unsupported LZMA properties size");
  if (input.size() < 4 + props_size) return truncated();
  const std::uint8_t packed = input[4];
  // The byte packs (pb * 5 + lp) * 9 + lc, so 224 is the largest valid value. 93 unpacks to lc 3,
  // lp 0, pb 2.
  if (packed >= 9 * 5 * 5) return io("corrupt LZMA data");
  lzma_options_lzma options{};
  // Fills in the options not set below; unlike most liblzma calls it returns true on failure.
  if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) return io("could not start the LZMA decoder");
  options.lc = packed % 9;
  options.lp = (packed / 9) % 5;
  options.pb = packed / 45;
  // No match reaches further back than the entry is long, and its length is
  // bounded (checked by the caller), so a larger dictionary is never needed.
  const std::uint64_t dictionary = u32(input, 5);
  const std::uint64_t needed = std::max<std::uint64_t>(entry.uncompressed_size, LZMA_DICT_SIZE_MIN);
  // A stated 64 MiB for a 1 MiB entry becomes 1 MiB, and a 100-byte entry gets the minimum. The
  // cast loses nothing, as `dictionary` came from 32 bits.
  options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(std::min(dictionary, needed), LZMA_DICT_SIZE_MIN));
  // Permits an end marker even when the size is given.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // UINT64_MAX means the size is unknown, so the decoder relies on the end marker; otherwise it
  // stops at the declared size.
  const std::uint64_t size = (entry.flags & kFlagLzmaEndMarker) ? UINT64_MAX : entry.uncompressed_size;
  options.ext_size_low = static_cast<std::uint32_t>(size);
  options.ext_size_high = static_cast<std::uint32_t>(size >> 32);
  const std::array<lzma_filter, 2> filters = {lzma_filter{LZMA_FILTER_LZMA1EXT, &options},
                                              lzma_filter{LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_decoder(&s, filters.data());
  if (started != LZMA_OK) {
    lzma_end(&s);
    return started == LZMA_OPTIONS_ERROR ? io("unsupported LZMA options") : io("could not start the LZMA decoder");
  }
  return run_lzma(s, input.subspan(4 + props_size), sink, "LZMA");
}

Result<void> decode_xz(std::span<const std::uint8_t> input, const ChunkSink& sink) {
  lzma_stream s = LZMA_STREAM_INIT;
  // Exceeding the limit surfaces later, as LZMA_MEMLIMIT_ERROR in run_lzma.
  if (lzma_stream_decoder(&s, kXzMemoryLimit, 0) != LZMA_OK) {
    lzma_end(&s);
    return io("could not start the XZ decoder");
  }
  return run_lzma(s, input, sink, "XZ");
}

// Decodes frame after frame until the input is used up, so bytes behind the first frame are not
// ignored as they are after a Deflate stream.
Result<void> decode_zstd(std::span<const std::uint8_t> input, const ChunkSink& sink) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (!context) return io("could not start the Zstandard decoder");
  struct End {
    ZSTD_DCtx* c;
    ~End() { ZSTD_freeDCtx(c); }
  } end{context};
  // The default window bound (128 MiB), stated so a change upstream cannot widen it.
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 27);
  std::array<std::uint8_t, kChunkSize> out;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  for (;;) {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    const std::size_t status = ZSTD_decompressStream(context, &o, &in);
    if (ZSTD_isError(status)) return io(std::string("corrupt Zstandard data: ") + ZSTD_getErrorName(status));
    if (o.pos != 0)
      if (auto sent = sink(std::span<const std::uint8_t>(out.data(), o.pos)); !sent) return sent;
    // A nonzero status with a full output buffer means more may be pending, so the loop goes round
    // again.
    if (in.pos == in.size) {
      if (status == 0) return {};            // the last frame is complete
      if (o.pos < o.size) return truncated();  // the decoder wants input there is none of
    }
  }
}

Result<void> decode_deflate64(std::span<const std::uint8_t> input, const ChunkSink& sink) {
  auto result = inflate_deflate64(input, sink);
  // The prefix tells the inflater's own errors from the sink's, which must pass through unchanged.
  if (!result && result.error().starts_with(kDeflate64Corrupt)) return io(result.error());
  return result;
}

}  // namespace

// Reads just the directory; local headers and entry data are not touched until open_entry.
Result<Archive> Archive::open(std::span<const std::uint8_t> bytes) {
  auto dir = locate_directory(bytes);
  if (!dir) return Error{dir.error()};
  auto entries = read_directory(bytes, *dir);
  if (!entries) return Error{entries.error()};
  return Archive(bytes, std::move(*entries));
}

// Searches linearly; the pointer refers into entries_ and must not outlive it.
const Entry* Archive::find(std::string_view name) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

Result<EntryReader> Archive::open_entry(std::string_view name) const {
  const Entry* entry = find(name);
  if (!entry) return invalid("specified file not found in archive");
  return open_entry(*entry);
}

Result<EntryReader> Archive::open_entry(const Entry& entry) const {
  const std::uint64_t at = entry.local_header_offset;
  if (!fits(at, kLocalSize, bytes_.size()) || u32(bytes_, static_cast<std::size_t>(at)) != kLocalSignature)
    return invalid("Invalid local file header");
  const auto header = bytes_.subspan(static_cast<std::size_t>(at), kLocalSize);
  // The local header's own lengths count, since its extra field may differ from the central one.
  // Offset 500 with an 8-byte name and 20 extra bytes puts the data at 558.
  const std::uint64_t data = at + kLocalSize + u16(header, 26) + u16(header, 28);
  if (!fits(data, entry.compressed_size, bytes_.size())) return invalid("entry data runs past the end of the archive");
  // Tested before the method, so an AES entry (method 99) is reported as needing a password and
  // not as an unknown method.
  if (entry.encrypted()) return unsupported("Password required to decrypt file");
  if (!method_supported(entry.method))
    return unsupported("Compression method " + std::to_string(entry.method) + " not supported");
  return EntryReader(entry, bytes_.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(entry.compressed_size)));
}

// The sink receives bytes before the size and CRC are verified, so they are provisional until this
// returns success.
Result<void> EntryReader::read(const ChunkSink& sink, std::uint64_t limit) const {
  const std::uint64_t declared = entry_.uncompressed_size;
  if (declared > limit) return too_large(limit);
  std::uint64_t produced = 0;
  uLong crc = crc32_z(0, nullptr, 0);
  const ChunkSink counted = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
    // `produced` never exceeds `declared`, which is at most `limit`, so neither subtraction wraps.
    // An oversized chunk is refused whole: with 90 of 100 bytes produced, a chunk of 20 never
    // reaches the sink.
    if (chunk.size() > limit - produced) return too_large(limit);
    if (chunk.size() > declared - produced) return io("Zip entry is longer than its header says");
    produced += chunk.size();
    crc = crc32_z(crc, chunk.data(), chunk.size());
    return sink(chunk);
  };
  Result<void> decoded = [&]() -> Result<void> {
    switch (entry_.method) {
      case method::kStored:
        return copy_stored(data_, counted);
      case method::kDeflate:
        return inflate_deflate(data_, counted);
      case method::kDeflate64:
        return decode_deflate64(data_, counted);
      case method::kBzip2:
        return decode_bzip2(data_, counted);
      case method::kLzma:
        return decode_lzma(data_, entry_, counted);
      case method::kXz:
        return decode_xz(data_, counted);
      case method::kZstd:
        return decode_zstd(data_, counted);
      default:
        return unsupported("Compression method " + std::to_string(entry_.method) + " not supported");
    }
  }();
  if (!decoded) return decoded;
  // Only a shortfall is possible here, as `counted` has already refused an excess.
  if (produced != declared) return io("Zip entry is shorter than its header says");
  if (crc != entry_.crc32) return io("Invalid checksum");
  return {};
}

Result<std::string> EntryReader::read_all(std::uint64_t limit) const {
  std::string out;
  // Reserve what the header declares, but no more than the compressed bytes
  // could plausibly expand to, so a lying header cannot claim memory up front.
  const std::uint64_t plausible = std::uint64_t{data_.size()} * 1100 + kChunkSize;
  // 1,000 compressed bytes allow at most 1,165,536 reserved bytes; the string still grows if an
  // entry expands further.
  out.reserve(static_cast<std::size_t>(std::min({entry_.uncompressed_size, limit, plausible})));
  auto done = read(
      [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      },
      limit);
  // Drops the partial output, so callers never get unverified bytes.
  if (!done) return Error{done.error()};
  return out;
}

}  // namespace kiru::zip
