#pragma once
// Reading Zip archives held in memory: the end-of-central-directory record
// (ZIP64 included), the central directory, and entries stored or compressed
// with Deflate, Deflate64, bzip2, LZMA, XZ or Zstandard, CRC-32 checked.
// Archives spanning several disks and encrypted entries are not readable.
//
// Errors read "invalid Zip archive: {detail}" (damaged structure),
// "unsupported Zip archive: {detail}" (a feature we do not read) or
// "i/o error: {detail}" (an entry's data cannot be decompressed or checked).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "formats/zip/deflate64.h"

namespace kiru::zip {

// The most bytes one entry may decompress to unless the caller says
// otherwise: far above any real document, low enough that a Zip bomb fails
// with an error instead of exhausting memory.
inline constexpr std::uint64_t kMaxEntryBytes = 512ull * 1024 * 1024;

inline constexpr std::string_view kNotAZip = "invalid Zip archive: Could not find EOCD";

namespace method {
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kDeflate64 = 9;
inline constexpr std::uint16_t kBzip2 = 12;
inline constexpr std::uint16_t kLzma = 14;
inline constexpr std::uint16_t kZstd = 93;
inline constexpr std::uint16_t kXz = 95;
inline constexpr std::uint16_t kAes = 99;
}  // namespace method

// One central directory record, ZIP64 sizes and offsets already applied.
struct Entry {
  std::string name;  // the stored bytes, not re-encoded
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general purpose bit flag
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;  // from the start of the bytes given to Archive::open

  bool encrypted() const { return (flags & 0x0001) != 0 || method == method::kAes; }
};

// An entry whose local header was checked and whose compressed bytes lie
// inside the archive. Borrows the archive's bytes.
class EntryReader {
 public:
  const Entry& entry() const { return entry_; }
  std::span<const std::uint8_t> compressed() const { return data_; }

  // Streams the decompressed bytes to `sink` in chunks, then checks the size
  // and CRC-32 against the central directory. More than `limit` bytes (or a
  // declared size above it) stops with an error before they are produced.
  Result<void> read(const ChunkSink& sink, std::uint64_t limit = kMaxEntryBytes) const;
  // The whole entry, decompressed (a std::string used as a byte container).
  Result<std::string> read_all(std::uint64_t limit = kMaxEntryBytes) const;

 private:
  friend class Archive;
  EntryReader(Entry entry, std::span<const std::uint8_t> data) : entry_(std::move(entry)), data_(data) {}

  Entry entry_;
  std::span<const std::uint8_t> data_;
};

// An archive over bytes that must outlive it and every EntryReader from it.
class Archive {
 public:
  static Result<Archive> open(std::span<const std::uint8_t> bytes);

  const std::vector<Entry>& entries() const { return entries_; }
  // The first entry whose name is exactly these bytes, or nullptr.
  const Entry* find(std::string_view name) const;

  // Checks the entry's local header and that it can be read: not encrypted,
  // a compression method we decode.
  Result<EntryReader> open_entry(const Entry& entry) const;
  Result<EntryReader> open_entry(std::string_view name) const;

 private:
  Archive(std::span<const std::uint8_t> bytes, std::vector<Entry> entries)
      : bytes_(bytes), entries_(std::move(entries)) {}

  std::span<const std::uint8_t> bytes_;
  std::vector<Entry> entries_;
};

}  // namespace kiru::zip
