/*
 * Identifies an image by its leading signature and reads its width and height straight from fixed
 * header fields, touching no pixel data. read_image_info asks sniff_format for the format, then
 * passes the same bytes to that format's parser. The parsers depend on that order: they do not
 * test the file signature again. Each parser tests the length before it indexes. A zero or very
 * large size is passed on, so a caller that needs limits must apply its own.
 */
#include "formats/image/image_info.h"

#include <algorithm>
#include <cstring>

namespace kiru::image {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The size test runs first, so memcmp never reads past the end of a short input.
bool starts_with(Bytes bytes, std::string_view signature, std::size_t at = 0) {
  return bytes.size() >= at + signature.size() &&
         std::memcmp(bytes.data() + at, signature.data(), signature.size()) == 0;
}

// None of these readers checks bounds; the caller must have tested the size first. Bytes 01 2C
// give 300 in be16 and 11265 in le16.
std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t le24(Bytes b, std::size_t at) { return le16(b, at) | (std::uint32_t{b[at + 2]} << 16); }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";

std::optional<ImageInfo> png(Bytes b) {
  // The first chunk is IHDR: length, type, then width and height.
  if (b.size() < 24 || !starts_with(b, "IHDR", 12)) return std::nullopt;
  return ImageInfo{ImageFormat::Png, be32(b, 16), be32(b, 20)};
}

std::optional<ImageInfo> jpeg(Bytes b) {
  // Segments after SOI until a start-of-frame, which holds the size.
  std::size_t at = 2;
  // A marker and its length field take four bytes, so a tail shorter than that ends the search.
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      // Step one byte only: the second FF may itself be the one that introduces the marker.
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the data
    const std::uint32_t length = be16(b, at + 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie inside the start-of-frame range but are not frame headers, so they are
    // skipped by length like other segments.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Marker, length, one precision byte, height and width make nine bytes; height comes before
      // width.
      if (at + 9 > b.size()) return std::nullopt;
      return ImageInfo{ImageFormat::Jpeg, be16(b, at + 7), be16(b, at + 5)};
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageInfo> gif(Bytes b) {
  if (b.size() < 10) return std::nullopt;
  return ImageInfo{ImageFormat::Gif, le16(b, 6), le16(b, 8)};
}

std::optional<ImageInfo> webp(Bytes b) {
  // RIFF header, then the first chunk: lossy, lossless or extended.
  if (b.size() < 30) return std::nullopt;
  if (starts_with(b, "VP8 ", 12)) {
    if (!(b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A)) return std::nullopt;
    // The low 14 bits are the size; the top two are a scaling hint and are masked off.
    return ImageInfo{ImageFormat::WebP, le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (starts_with(b, "VP8L", 12)) {
    if (b[20] != 0x2F) return std::nullopt;
    // Two 14-bit fields packed from the low end, each holding the size minus one: a stored 639
    // means 640.
    const std::uint32_t bits = le32(b, 21);
    return ImageInfo{ImageFormat::WebP, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  // The canvas sizes are also stored minus one, in three bytes each; the last byte read is index
  // 29, hence the minimum of 30.
  if (starts_with(b, "VP8X", 12)) return ImageInfo{ImageFormat::WebP, le24(b, 24) + 1, le24(b, 27) + 1};
  return std::nullopt;
}

std::optional<ImageInfo> bmp(Bytes b) {
  if (b.size() < 18) return std::nullopt;
  // The header's own size tells which layout follows.
  const std::uint32_t header = le32(b, 14);
  if (header == 12) {  // the old OS/2 header: 16-bit sizes
    if (b.size() < 22) return std::nullopt;
    return ImageInfo{ImageFormat::Bmp, le16(b, 18), le16(b, 20)};
  }
  if (header < 40 || b.size() < 26) return std::nullopt;
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto height = static_cast<std::int32_t>(le32(b, 22));  // negative: rows top first
  // INT32_MIN has no positive counterpart, so it is refused before the negation below; a height of
  // -600 becomes 600.
  if (width < 0 || height == INT32_MIN) return std::nullopt;
  return ImageInfo{ImageFormat::Bmp, static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height < 0 ? -height : height)};
}

}  // namespace

std::optional<ImageFormat> sniff_format(Bytes bytes) {
  if (starts_with(bytes, kPng)) return ImageFormat::Png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::WebP;
  if (starts_with(bytes, "BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

std::optional<ImageInfo> read_image_info(Bytes bytes) {
  const auto format = sniff_format(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case ImageFormat::Png: return png(bytes);
    case ImageFormat::Jpeg: return jpeg(bytes);
    case ImageFormat::Gif: return gif(bytes);
    case ImageFormat::WebP: return webp(bytes);
    case ImageFormat::Bmp: return bmp(bytes);
  }
  return std::nullopt;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
    case ImageFormat::Bmp: return "bmp";
  }
  return "";
}

}  // namespace kiru::image
