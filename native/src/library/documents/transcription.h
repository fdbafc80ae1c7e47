#pragma once
// Transcribing a picture (an image file, or a rendered page of a scanned
// PDF) through the backend's vision path: one request per picture, the
// streamed answer collected whole.

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "ai/chat/vision_body.h"
#include "core/result.h"

namespace kiru::resume {

// The fixed instruction sent with every picture.
inline constexpr std::string_view kTranscriptionPrompt =
    "Transcribe all readable text from this document image exactly as it appears, preserving structure "
    "(headings, sections, bullet points) where it helps readability. Output only the transcribed content — "
    "no commentary, no preamble, no markdown code fences.";
inline constexpr unsigned kTranscriptionMaxTokens = 3000;

// The status as "401 Unauthorized".
inline constexpr std::string_view kTranscriptionFailed = "Vision transcription failed: {}";

// The text of `data_url` ("data:{mime};base64,{data}"), untrimmed. Fails
// with kTranscriptionFailed for a status outside 200-299 (the body is not
// read) or the client's description of a failure to send or to read. The
// request runs under the vision path's limits, the streamed vision chat's
// (`limits`: connection, whole request, headers, then the waits for data),
// and its text is bounded as read_completion_text bounds it. `token` is the
// session token, not empty.
boost::asio::awaitable<Result<std::string>> transcribe_document_image(std::string token, std::string data_url,
                                                                      chat::VisionLimits limits = {});

}  // namespace kiru::resume
