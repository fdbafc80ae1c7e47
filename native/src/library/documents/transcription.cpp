#include "library/documents/transcription.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "net/error_text.h"
#include "net/http_client.h"
#include "net/body_pipe.h"
#include "net/completion_text.h"
#include "ai/chat/vision_body.h"

namespace kiru::resume {

namespace asio = boost::asio;

namespace {

// The body is serialised into the request here, so the picture is not held
// twice while the reply streams.
Result<backend::Request> vision_request(std::string_view token, std::string_view data_url) {
  auto body = chat::build_vision_body(kTranscriptionPrompt, data_url, kTranscriptionMaxTokens, std::nullopt,
                                      std::nullopt);
  if (!body) return error(body.error());
  return backend::Request::to_backend("POST", chat::kVisionPath).bearer(token).json(*body);
}

}  // namespace

asio::awaitable<Result<std::string>> transcribe_document_image(std::string token, std::string data_url,
                                                               chat::VisionLimits limits) {
  auto request = vision_request(token, data_url);
  if (!request) co_return error(request.error());
  data_url.clear();
  data_url.shrink_to_fit();
  request->connect_limit(limits.connect).whole_request_limit(limits.whole_request);
  const auto reader = co_await asio::this_coro::executor;
  auto pipe = chat::start_transfer(std::move(*request), reader);
  // Closing the pipe hangs the transfer up, so a refused reply's body is never read.
  chat::PipeCloser closer{pipe};
  auto head = co_await chat::await_head(*pipe, limits.headers);
  if (!head) co_return error(head.error());
  if (!head->success())
    co_return error(fmt::format(fmt::runtime(kTranscriptionFailed), backend::status_text(head->status)));
  co_return co_await chat::read_completion_text(*pipe, limits.stream);
}

}  // namespace kiru::resume
