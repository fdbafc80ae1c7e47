#pragma once
// The plain text of a Word document (.docx), read on the computer: the body
// part "word/document.xml" out of the Zip container, walked with libxml2's
// pull parser. DTDs are never loaded, no entity is expanded beyond the five
// predefined ones and character references, and nothing reaches the network.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/zip/zip_reader.h"
#include "library/documents/text_limit.h"

namespace kiru::resume {

// The text of a Word document's body: "word/document.xml" read from the ZIP bytes, character data
// appended as it stands, "\n" at each end of a w:p element. Untrimmed. Errors are the texts below.
// Text past kMaxDocumentTextBytes, or a body part past kMaxDocumentXmlBytes, is refused with
// document_text_too_long(); neither is ever held whole.
Result<std::string> extract_docx_text(std::span<const std::uint8_t> bytes);
inline constexpr std::string_view kMissingDocumentXml = "This .docx file is missing word/document.xml — is it a real Word document?";

// The body part is decompressed into memory before it is walked; its markup
// is a few times its text (runs, properties), so eight times the text bound
// leaves any real document room and still bounds what a hostile one costs.
inline constexpr std::uint64_t kMaxDocumentXmlBytes = 8 * kMaxDocumentTextBytes;

// The same with another bound on the decompressed size of the entry (tests).
Result<std::string> extract_docx_text(std::span<const std::uint8_t> bytes, std::uint64_t max_entry_bytes);

// The walk over the XML alone: character data with references resolved, "\n"
// after each </w:p>; an error is the parser's message. The walk stops with
// document_text_too_long() as soon as the text passes `max_text_bytes`.
Result<std::string> document_xml_text(std::string_view xml, std::size_t max_text_bytes = kMaxDocumentTextBytes);

}  // namespace kiru::resume
