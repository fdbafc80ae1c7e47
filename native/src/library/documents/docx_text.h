#pragma once
// The plain text of a Word document (.docx), read on the computer: the body
// part "word/document.xml" out of the Zip container, walked with libxml2's
// pull parser. DTDs are never loaded, no entity is expanded beyond the five
// predefined ones and character references, and nothing reaches the network.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/zip/zip_reader.h"

namespace kiru::resume {

// The text of a Word document's body: "word/document.xml" read from the ZIP bytes, character data
// appended as it stands, "\n" at each end of a w:p element. Untrimmed. Errors are the texts below.
Result<std::string> extract_docx_text(std::span<const std::uint8_t> bytes);
inline constexpr std::string_view kMissingDocumentXml = "This .docx file is missing word/document.xml — is it a real Word document?";

// The same with another bound on the decompressed size of the entry (tests).
Result<std::string> extract_docx_text(std::span<const std::uint8_t> bytes, std::uint64_t max_entry_bytes);

// The walk over the XML alone: character data with references resolved, "\n"
// after each </w:p>; an error is the parser's message.
Result<std::string> document_xml_text(std::string_view xml);

}  // namespace kiru::resume
