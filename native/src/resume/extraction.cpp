/*
 * Turns a .txt or .md document into trimmed UTF-8 text stamped with the current time in
 * milliseconds. The path overload bounds the read, then hands the bytes and a usable file name to
 * the byte overload. That one checks size, extension, encoding and emptiness in this order, and
 * the first check to fail decides the error. No state is kept between calls.
 */
#include "resume/extraction.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "lib/encoding/text.h"

namespace kiru::resume {
namespace {

constexpr std::string_view kClockBeforeEpoch = "second time provided was later than self";

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

Result<std::int64_t> now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 becomes an error here, so callers never get a negative timestamp.
  if (since_epoch < decltype(since_epoch)::zero()) return error(std::string(kClockBeforeEpoch));
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

Result<std::string> plain_text(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(text)) return error(std::string(kInvalidUtf8));
  return std::string(text);
}

}  // namespace

std::string document_file_name(const std::filesystem::path& path) {
  // A path ending in a slash has an empty filename: "/tmp/" becomes "document", which has no
  // extension and is later refused as unsupported.
  auto name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return "document";
  return name;
}

std::string document_extension(std::string_view file_name) {
  if (file_name == "..") return {};
  const auto dot = file_name.rfind('.');
  // A dot in front is part of the name: ".md" has no extension, while "a.tar.MD" gives "md".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

Result<ExtractedDocument> extract_document_text(const std::filesystem::path& path,
                                                const std::optional<std::string>& token) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return error(os_error(errno));
  // The size is judged on the open file, and reading stops one byte past the
  // limit, so a file that grows meanwhile is still never read whole.
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return error(os_error(errno));
  const long size = std::ftell(file.get());
  if (size < 0) return error(os_error(errno));
  if (static_cast<std::uintmax_t>(size) > kMaxDocumentBytes)
    return error(fmt::format(fmt::runtime(kDocumentTooLarge), size, kMaxDocumentBytes / (1024 * 1024)));
  std::rewind(file.get());

  // With the spare byte, a file measured at exactly the limit that has since grown reads as limit
  // + 1 and is refused below.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // A short count alone may just mean end of file; EIO stands in when errno was left at zero.
  if (std::ferror(file.get())) return error(os_error(errno ? errno : EIO));
  if (read > kMaxDocumentBytes)
    return error(fmt::format(fmt::runtime(kDocumentTooLarge), read, kMaxDocumentBytes / (1024 * 1024)));
  // Drops the spare byte, and more if the file shrank after it was measured.
  bytes.resize(read);
  return extract_document_text(bytes, document_file_name(path), token);
}

Result<ExtractedDocument> extract_document_text(std::span<const std::uint8_t> bytes, std::string_view file_name,
                                                const std::optional<std::string>& /*token*/) {
  // Repeated here because callers may pass bytes without going through the path overload.
  if (bytes.size() > kMaxDocumentBytes)
    return error(fmt::format(fmt::runtime(kDocumentTooLarge), bytes.size(), kMaxDocumentBytes / (1024 * 1024)));
  const std::string ext = document_extension(file_name);
  if (ext != "txt" && ext != "md") return error(fmt::format(fmt::runtime(kUnsupportedFileType), ext));

  auto raw = plain_text(bytes);
  if (!raw) return Error{raw.error()};
  const auto trimmed = text::trim(*raw);
  if (trimmed.empty()) return error(std::string(kNoTextFound));

  auto now = now_millis();
  if (!now) return Error{now.error()};
  return ExtractedDocument{std::string(file_name), std::string(trimmed), std::nullopt, *now};
}

}  // namespace kiru::resume
