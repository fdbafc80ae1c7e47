#include "library/documents/docx_text.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/encoding/text.h"
#include "core/encoding/utf8.h"

namespace kiru::resume {
namespace {

constexpr std::string_view kDocumentXml = "word/document.xml";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Deliberately without XML_PARSE_DTDLOAD, _NOENT and _DTDATTR: no external
// subset or parameter entity is loaded, entity references come back as nodes
// (refused below) instead of being substituted, and NONET keeps the network
// out of reach. The text is UTF-8 whatever its declaration says.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC;

// The first error the parser reports, as one trimmed line.
struct ParseErrors {
  std::string first_fatal;
  std::string first_error;

  void record(const xmlError* e) {
    if (!e || e->level < XML_ERR_ERROR) return;
    // Namespace errors (an undeclared prefix) are not well-formedness errors
    // and the parser carries on past them.
    if (e->domain == XML_FROM_NAMESPACE) return;
    std::string& slot = e->level == XML_ERR_FATAL ? first_fatal : first_error;
    if (slot.empty()) slot = one_line(e->message ? e->message : "");
  }
  void record_text(std::string_view text) {
    if (first_error.empty()) first_error = one_line(text);
  }
  std::string message() const {
    if (!first_fatal.empty()) return first_fatal;
    if (!first_error.empty()) return first_error;
    return "malformed XML in word/document.xml";
  }

  static std::string one_line(std::string_view text) {
    std::string line(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return std::string(text::trim(line));
  }
};

void on_structured_error(void* context, xmlErrorPtr e) { static_cast<ParseErrors*>(context)->record(e); }

// libxml2's generic channel is printf-like; what reaches it is kept as an
// error instead of going to stderr.
void on_generic_error(void* context, const char* format, ...) {
  if (!context || !format) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  static_cast<ParseErrors*>(context)->record_text(text);
}

// Routes this thread's libxml2 fallback channels (used for messages with no
// parser context) to `errors` for the duration of one parse. These globals
// are per thread in libxml2, so other threads are unaffected.
class ThreadErrorChannels {
 public:
  explicit ThreadErrorChannels(ParseErrors& errors)
      : generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(&errors, on_generic_error);
    xmlSetStructuredErrorFunc(&errors, on_structured_error);
  }
  ~ThreadErrorChannels() {
    xmlSetGenericErrorFunc(generic_context_, generic_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
  }
  ThreadErrorChannels(const ThreadErrorChannels&) = delete;
  ThreadErrorChannels& operator=(const ThreadErrorChannels&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

// The XML handed to the parser in pieces, so it holds no second copy.
struct Feed {
  std::string_view rest;
};

int feed_read(void* context, char* buffer, int length) {
  auto* feed = static_cast<Feed*>(context);
  const std::size_t n = std::min(feed->rest.size(), static_cast<std::size_t>(std::max(length, 0)));
  std::memcpy(buffer, feed->rest.data(), n);
  feed->rest.remove_prefix(n);
  return static_cast<int>(n);
}

int feed_close(void*) { return 0; }

bool is_name(const xmlChar* name, std::string_view expected) {
  return name && std::string_view(reinterpret_cast<const char*>(name)) == expected;
}

}  // namespace

Result<std::string> document_xml_text(std::string_view xml, std::size_t max_text_bytes) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });

  if (xml.starts_with(kUtf8Bom)) xml.remove_prefix(kUtf8Bom.size());
  // The reader's push parser words this case as "extra content"; say what it is.
  if (xml.find_first_not_of(" \t\r\n") == std::string_view::npos) return error("Document is empty");
  ParseErrors errors;
  ThreadErrorChannels channels(errors);
  Feed feed{xml};
  xmlTextReaderPtr reader = xmlReaderForIO(feed_read, feed_close, &feed, nullptr, "UTF-8", kParseOptions);
  if (!reader) return error(errors.message());
  struct Free {
    xmlTextReaderPtr r;
    ~Free() { xmlFreeTextReader(r); }
  } free_reader{reader};
  xmlTextReaderSetStructuredErrorHandler(reader, on_structured_error, &errors);

  std::string out;
  int status = 0;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    if (out.size() > max_text_bytes) return error(document_text_too_long());
    switch (xmlTextReaderNodeType(reader)) {
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        if (const xmlChar* value = xmlTextReaderConstValue(reader)) out += reinterpret_cast<const char*>(value);
        break;
      case XML_READER_TYPE_END_ELEMENT:
        if (is_name(xmlTextReaderConstName(reader), "w:p")) out += '\n';
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE: {
        // Left unexpanded by the parser: anything but the predefined
        // entities and character references is refused.
        const xmlChar* name = xmlTextReaderConstName(reader);
        return error("Entity '" + std::string(name ? reinterpret_cast<const char*>(name) : "") +
                     "' is not a predefined entity");
      }
      default:
        break;  // start tags, empty elements, CDATA, comments, PIs, the document type
    }
  }
  if (status < 0) return error(errors.message());
  if (out.size() > max_text_bytes) return error(document_text_too_long());
  return out;
}

Result<std::string> extract_docx_text(std::span<const std::uint8_t> bytes) {
  return extract_docx_text(bytes, kMaxDocumentXmlBytes);
}

Result<std::string> extract_docx_text(std::span<const std::uint8_t> bytes, std::uint64_t max_entry_bytes) {
  auto archive = zip::Archive::open(bytes);
  if (!archive) return Error{archive.error()};
  auto entry = archive->open_entry(kDocumentXml);
  if (!entry) return error(std::string(kMissingDocumentXml));
  // Decompression stops as soon as the entry passes the bound (or declares
  // a size above it); what is refused is never held whole.
  if (entry->entry().uncompressed_size > max_entry_bytes) return error(document_text_too_long());
  std::string xml;
  xml.reserve(static_cast<std::size_t>(entry->entry().uncompressed_size));
  bool over = false;
  auto read = entry->read([&](std::span<const std::uint8_t> chunk) -> Result<void> {
    if (chunk.size() > max_entry_bytes - xml.size()) {
      over = true;
      return error(document_text_too_long());
    }
    xml.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  });
  if (over) return error(document_text_too_long());
  if (!read) return Error{read.error()};
  if (!encoding::utf8_valid(xml)) return error(std::string(kNotUtf8));
  return document_xml_text(xml);
}

}  // namespace kiru::resume
