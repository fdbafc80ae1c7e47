#pragma once
// Collecting a streamed chat completion into one text, for the callers that
// want the whole answer rather than its pieces as they come (session
// records, the transcription of a document image). Nothing is emitted.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "net/body_pipe.h"
#include "net/stream_timeouts.h"

namespace kiru::chat {

// The rest of a chat-completions stream whose head has arrived: every
// event's "choices[0].delta.content" text, joined, up to "[DONE]" or the end
// of the body. Data lines that are not JSON objects are skipped; a read
// error fails with the client's description. The text is held whole, so it
// is bounded like a whole reply: past backend::kMaxBodyBytes the read stops
// with backend::kBodyTooLarge and the transfer hangs up. With `timeouts`, a
// wait for the next piece that runs past its limit fails with
// stream_timeout::kNoDataTimedOut.
boost::asio::awaitable<Result<std::string>> read_completion_text(
    BodyPipe& pipe, std::optional<stream_timeout::StreamTimeouts> timeouts = std::nullopt);

}  // namespace kiru::chat
