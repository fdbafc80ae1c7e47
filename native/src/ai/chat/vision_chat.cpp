/*
 * Sends one question about a picture to the backend and hands the streamed answer on to the asking
 * window. The body is built first and a refusal ends the call; then a transfer fills a pipe, the
 * response head is awaited under its own limit, and the chat stream reader takes the rest. The
 * pipe is shared by these steps, so its closer stands before the first wait on it.
 */
#include "ai/chat/vision_chat.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "ai/chat/chat_stream.h"
#include "ai/chat/vision_body.h"
#include "core/encoding/base64.h"
#include "core/logging/log.h"
#include "formats/image/image_info.h"
#include "net/body_pipe.h"
#include "net/http_client.h"

namespace kiru::chat {

namespace asio = boost::asio;

// The payload itself never enters the text. "data:image/png;base64,AAAA" splits at the comma,
// decodes to 3 bytes that hold no picture, and gives "header=data:image/png;base64 bytes=3
// unreadable image". In the two lines with `len`, the length is that of the whole input, not of
// the part after the comma.
std::string describe_image_data(std::string_view data_url) {
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return fmt::format("not a data URL, len={}", data_url.size());
  const std::string_view header = data_url.substr(0, comma);
  const auto bytes = encoding::base64_decode(data_url.substr(comma + 1));
  if (!bytes) return fmt::format("header={} invalid base64, len={}", header, data_url.size());
  if (const auto info = image::read_image_info(*bytes))
    return fmt::format("header={} bytes={} size={}x{}", header, bytes->size(), info->width, info->height);
  return fmt::format("header={} bytes={} unreadable image", header, bytes->size());
}

// Arguments come by value because they must live in the coroutine's frame across its waits.
asio::awaitable<Result<void>> stream_vision_chat_within(std::string prompt, std::string image_data, std::string token,
                                                        std::optional<std::uint32_t> max_tokens,
                                                        std::optional<std::vector<ChatMessage>> messages,
                                                        std::optional<std::uint64_t> captured_at, ChatContext context,
                                                        VisionLimits limits) {
  // A conversation that breaks a rule is refused before anything is sent or logged.
  auto body = build_vision_body(prompt, image_data, max_tokens, messages, captured_at);
  if (!body) co_return error(body.error());
  // The built body, not the `messages` argument, tells whether the conversation form was used.
  const bool structured = body->contains("messages");

  const auto log = log::target(kLogTarget);
  // The level is tested first because describing the picture decodes all of its Base64.
  if (log->should_log(spdlog::level::info))
    log->info(fmt::runtime(kLogVisionStarted), structured, describe_image_data(image_data));

  auto request = backend::Request::to_backend("POST", kVisionPath)
                     .bearer(token)
                     .json(*body)
                     .connect_limit(limits.connect)
                     .whole_request_limit(limits.whole_request);
  auto pipe = start_transfer(std::move(request), co_await asio::this_coro::executor);
  PipeCloser closer{pipe};  // leaving closes the pipe: an abandoned transfer hangs up

  // Expired means that the header limit ran out here and answers a fixed text; Failed means that
  // the transfer itself ended and answers its own message.
  auto wait = co_await wait_for_head(*pipe, limits.headers);
  if (wait.outcome == HeadWait::Outcome::Expired) {
    log->warn(kLogVisionNoHeaders);
    co_return error(std::string(kVisionNoHeaders));
  }
  if (wait.outcome == HeadWait::Outcome::Failed) {
    log->warn(fmt::runtime(kLogVisionFailed), wait.failure.timed_out, wait.failure.while_connecting);
    co_return error(std::move(wait.failure.message));
  }
  log->info(fmt::runtime(kLogVisionStatus), wait.head.status);

  // An HTTP error status is not singled out here: the head goes along, and the reader's result
  // becomes the answer.
  auto read = co_await read_chat_stream(*pipe, wait.head, context.window, std::nullopt, limits.stream);
  log->info(fmt::runtime(kLogVisionFinished), read.ok());
  co_return read;
}

asio::awaitable<Result<void>> stream_vision_chat(std::string prompt, std::string image_data, std::string token,
                                                 std::optional<std::uint32_t> max_tokens,
                                                 std::optional<std::vector<ChatMessage>> messages,
                                                 std::optional<std::uint64_t> captured_at, ChatContext context) {
  co_return co_await stream_vision_chat_within(std::move(prompt), std::move(image_data), std::move(token), max_tokens,
                                               std::move(messages), captured_at, std::move(context), VisionLimits{});
}

}  // namespace kiru::chat
