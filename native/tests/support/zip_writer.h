#pragma once
// A small Zip writer for test fixtures and benchmarks (library
// kiru_test_zip_writer): entries stored or compressed with the system codecs
// (or given as raw payloads), with knobs to write ZIP64 records and to damage
// what a reader must check.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::testing {

struct ZipEntrySpec {
  std::string name;
  std::string data;  // the uncompressed content
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  bool zip64 = false;                           // sizes and offset through the ZIP64 extra field
  std::optional<std::uint32_t> crc;             // instead of the content's CRC-32
  std::optional<std::uint64_t> declared_size;  // instead of data.size()
  std::optional<std::string> payload;           // instead of compressing `data`
};

struct ZipSpec {
  std::vector<ZipEntrySpec> entries;
  bool zip64_end = false;  // a ZIP64 end record and locator, the classic record saturated
  std::string prefix;      // bytes before the archive; offsets are not adjusted for them
  std::uint16_t disk = 0;  // the end record's disk number
};

// `data` compressed for Zip `method` (0, 8, 12, 14, 93, 95). For LZMA, flag
// bit 1 asks for an end marker, as in the entry's flags.
std::string zip_compress(std::uint16_t method, std::string_view data, std::uint16_t flags = 0);

std::string write_zip(const ZipSpec& spec);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Offsets of every occurrence of a 4-byte little-endian signature.
std::vector<std::size_t> find_signature(std::string_view bytes, std::uint32_t signature);

}  // namespace kiru::testing
