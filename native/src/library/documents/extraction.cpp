#include "library/documents/extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/encoding/utf8.h"
#include "core/encoding/base64.h"
#include "core/encoding/text.h"
#include "core/runtime/run_blocking.h"
#include "library/documents/docx_text.h"
#include "library/documents/pdf_reader.h"
#include "library/documents/text_limit.h"
#include "library/documents/transcription.h"

namespace kiru::resume {

namespace asio = boost::asio;

namespace {

// What the readers of a type need: the session token and the pool where
// the PDF engine is called.
struct ExtractionContext {
  std::optional<std::string> token;
  asio::any_io_executor blocking;
};

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string too_large(std::uintmax_t size) {
  return fmt::format(fmt::runtime(kDocumentTooLarge), size, kMaxDocumentBytes / (1024 * 1024));
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

enum class Reader { Docx, Pdf, Image, Unsupported };

struct Kind {
  Reader reader = Reader::Unsupported;
  std::string_view mime;  // images only
};

Kind kind_of(std::string_view extension) {
  if (extension == "docx") return {Reader::Docx, {}};
  if (extension == "pdf") return {Reader::Pdf, {}};
  if (extension == "jpg" || extension == "jpeg") return {Reader::Image, "image/jpeg"};
  if (extension == "png") return {Reader::Image, "image/png"};
  if (extension == "webp") return {Reader::Image, "image/webp"};
  return {};
}

bool signed_in(const ExtractionContext& context) { return context.token && !context.token->empty(); }

// The pages one after the other, each request started when the previous one
// has finished; the first failure ends it all.
asio::awaitable<Result<std::string>> transcribe_pages(std::vector<std::vector<std::uint8_t>> pages,
                                                      const ExtractionContext& context) {
  std::string text;
  for (std::size_t i = 0; i < pages.size() && i < static_cast<std::size_t>(kMaxTranscribedPages); ++i) {
    std::string url = encoding::data_url("image/png", pages[i]);
    pages[i] = {};
    auto request = transcribe_document_image(*context.token, std::move(url));
    auto page = co_await std::move(request);
    if (!page) co_return error(page.error());
    if (i > 0) text += kPageSeparator;
    text += *page;
    // No further page is sent once the text is past the bound.
    if (text.size() > kMaxDocumentTextBytes) co_return error(document_text_too_long());
  }
  co_return text;
}

struct Extracted {
  std::string text;
  std::optional<std::vector<std::uint8_t>> thumbnail;
};

asio::awaitable<Result<Extracted>> read_by_type(const Kind& kind, std::vector<std::uint8_t> bytes,
                                                const ExtractionContext& context) {
  switch (kind.reader) {
    case Reader::Docx: {
      // Unzipping and walking the XML is CPU work of its own: on the
      // blocking pool, so a large document never holds an io worker.
      auto text = co_await run_blocking(context.blocking, [&bytes] { return extract_docx_text(bytes); });
      if (!text) co_return error(text.error());
      co_return Extracted{std::move(*text), std::nullopt};
    }
    case Reader::Image: {
      if (!signed_in(context)) co_return error(std::string(kSignInToTranscribe));
      std::string url = encoding::data_url(kind.mime, bytes);
      bytes = {};
      auto request = transcribe_document_image(*context.token, std::move(url));
      auto text = co_await std::move(request);
      if (!text) co_return error(text.error());
      co_return Extracted{std::move(*text), std::nullopt};
    }
    case Reader::Pdf: {
      // The engine's lock is taken on the blocking pool: a long PDF must not
      // hold an io worker, nor stall the async commands behind it.
      auto pdf = co_await run_blocking(context.blocking, [&bytes] { return extract_pdf_text(bytes); });
      if (!pdf) co_return error(pdf.error());
      if (!text::trim(pdf->text).empty()) co_return Extracted{std::move(pdf->text), std::move(pdf->thumbnail)};
      // A scanned PDF: its first pages go to the backend as pictures.
      if (!signed_in(context)) co_return error(std::string(kSignInToTranscribe));
      auto pages = co_await run_blocking(context.blocking, [&bytes] { return render_pdf_pages(bytes); });
      if (!pages) co_return error(pages.error());
      bytes = {};
      auto transcriptions = transcribe_pages(std::move(*pages), context);
      auto text = co_await std::move(transcriptions);
      if (!text) co_return error(text.error());
      co_return Extracted{std::move(*text), std::move(pdf->thumbnail)};
    }
    case Reader::Unsupported:
      break;
  }
  co_return error("unreachable");
}

}  // namespace

std::string document_file_name(const std::filesystem::path& path) {
  // The last component as a path walker sees it: trailing "/" and "/."
  // belong to the component before them.
  std::string_view rest = path.native();
  for (;;) {
    if (rest.ends_with('/')) {
      rest.remove_suffix(1);
    } else if (rest == "." || rest.ends_with("/.")) {
      rest.remove_suffix(1);
    } else {
      break;
    }
  }
  const auto slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty() || last == "..") return "document";
  return encoding::utf8_lossy(last);
}

std::string document_extension(std::string_view file_name) {
  if (file_name == "..") return {};
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower_case(file_name.substr(dot + 1));
}

Result<std::vector<std::uint8_t>> read_document_file(const std::filesystem::path& path) {
  // Opened without waiting: a FIFO would otherwise hold the thread until
  // some writer appears. Only regular files are read; a folder answers the
  // system's text of reading one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error(os_error(errno));
  FileCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return error(os_error(errno));
  if (S_ISDIR(info.st_mode)) return error(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return error(std::string(kNotARegularFile));
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxDocumentBytes) return error(too_large(info.st_size));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  // Reading stops one byte past the limit, so a file that grows meanwhile
  // is still never read whole.
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return error(os_error(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (bytes.size() > kMaxDocumentBytes) return error(too_large(bytes.size()));
  }
  return bytes;
}

asio::awaitable<Result<ExtractedDocument>> extract_document_text(std::filesystem::path path,
                                                                 std::optional<std::string> token,
                                                                 asio::any_io_executor blocking) {
  std::string file_name = document_file_name(path);
  auto bytes = read_document_file(path);
  if (!bytes) co_return error(bytes.error());
  auto task = extract_document_bytes(std::move(*bytes), std::move(file_name), std::move(token), std::move(blocking));
  co_return co_await std::move(task);
}

asio::awaitable<Result<ExtractedDocument>> extract_document_bytes(std::vector<std::uint8_t> bytes,
                                                                  std::string file_name,
                                                                  std::optional<std::string> token,
                                                                  asio::any_io_executor blocking) {
  if (bytes.size() > kMaxDocumentBytes) co_return error(too_large(bytes.size()));
  const std::string extension = document_extension(file_name);
  const Kind kind = kind_of(extension);
  if (kind.reader == Reader::Unsupported)
    co_return error(fmt::format(fmt::runtime(kUnsupportedFileType), extension));

  const ExtractionContext context{std::move(token), std::move(blocking)};
  auto task = read_by_type(kind, std::move(bytes), context);
  auto extracted = co_await std::move(task);
  if (!extracted) co_return error(extracted.error());
  // Each reader stops at the bound on its own; an image's one transcription
  // is bounded only by the reply's, so the whole is checked here, before
  // anything is stored.
  if (extracted->text.size() > kMaxDocumentTextBytes) co_return error(document_text_too_long());
  const std::string_view content = text::trim(extracted->text);
  if (content.empty()) co_return error(std::string(kNoTextFound));

  auto now = unix_time::now_millis();
  if (!now) co_return error(now.error());
  co_return ExtractedDocument{std::move(file_name), std::string(content), std::move(extracted->thumbnail), *now};
}

}  // namespace kiru::resume
