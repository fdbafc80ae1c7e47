/*
 * Turns a list of chat messages into a streaming POST to the backend and relays the answer to the
 * asking window. Each command builds its own body, starts the transfer, waits for the response
 * head and hands the pipe to the readers of chat_stream.h, which send the window's events. A
 * failure at any of these steps becomes the command's error.
 */
#include "ai/chat/chat_commands.h"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "net/api_base.h"
#include "net/http_client.h"
#include "ai/chat/chat_stream.h"
#include "shell/command_params.h"

namespace kiru::chat {

namespace asio = boost::asio;
using OJson = nlohmann::ordered_json;

namespace {

// OJson keeps insertion order, so role goes out before content; an empty list gives an empty
// array.
OJson messages_json(const std::vector<ChatMessage>& messages) {
  OJson list = OJson::array();
  for (const auto& m : messages) {
    OJson item = OJson::object();
    item["role"] = m.role;
    item["content"] = m.content;
    list.push_back(std::move(item));
  }
  return list;
}

// Both commands send through here, so token and usage feature travel the same way and only path
// and body differ.
backend::Request chat_request(std::string_view path, std::string_view token, const std::optional<std::string>& feature,
                              const OJson& body) {
  return backend::Request::to_backend("POST", path)
      .bearer(token)
      .header(backend::kUsageFeatureHeader, usage_feature(feature))
      .json(body);
}

}  // namespace

std::string_view usage_feature(const std::optional<std::string>& feature) {
  return feature && *feature == backend::kUsageFeatureVision ? backend::kUsageFeatureVision
                                                             : backend::kUsageFeatureAsk;
}

OJson chat_request_body(const std::vector<ChatMessage>& messages, std::string_view model) {
  OJson body = OJson::object();
  body["messages"] = messages_json(messages);
  body["model"] = model;
  body["stream"] = true;
  // A chat-completions stream carries token counts only when asked for them; the end event passes
  // them on.
  body["stream_options"] = OJson{{"include_usage", true}};
  return body;
}

OJson claude_request_body(const std::vector<ChatMessage>& messages, std::string_view model) {
  OJson body = OJson::object();
  body["model"] = model;
  body["messages"] = messages_json(messages);
  body["max_completion_tokens"] = kClaudeMaxCompletionTokens;
  body["stream"] = true;
  return body;
}

Result<ChatContext> ChatContextParam::read(const commands::Call& call) const {
  auto window = commands::window_events().read(call);
  if (!window) return error(window.error());
  return ChatContext{ChatWindow{std::move(*window)}};
}

asio::awaitable<Result<void>> stream_chat(std::vector<ChatMessage> messages, std::optional<std::string> model,
                                          std::optional<std::string> feature, std::string token, ChatContext context) {
  // Settled once because the request and the end event both carry it: with no model given, both
  // say "gpt-4o-mini".
  const std::string chosen = model ? *model : std::string(kDefaultChatModel);
  auto pipe = start_transfer(chat_request(kChatStreamPath, token, feature, chat_request_body(messages, chosen)),
                             co_await asio::this_coro::executor);
  // A local, so the early return below passes through its destructor just as the normal end does.
  PipeCloser closer{pipe};
  auto head = co_await await_head(*pipe);
  if (!head) co_return error(head.error());
  co_return co_await read_chat_stream(*pipe, *head, context.window, chosen, std::nullopt);
}

asio::awaitable<Result<void>> stream_claude_chat(std::vector<ChatMessage> messages, std::string model,
                                                 std::optional<std::string> feature, std::string token,
                                                 ChatContext context) {
  // Checked before the transfer starts, so an unlisted model costs no request.
  if (std::find(std::begin(kClaudeModels), std::end(kClaudeModels), model) == std::end(kClaudeModels))
    co_return error(std::string(kClaudeRequestRejected));
  auto pipe = start_transfer(chat_request(kClaudeStreamPath, token, feature, claude_request_body(messages, model)),
                             co_await asio::this_coro::executor);
  PipeCloser closer{pipe};
  auto head = co_await await_head(*pipe);
  if (!head) co_return error(head.error());
  // read_claude_body does not look at the status, so it is tested here; stream_chat leaves that
  // test to read_chat_stream.
  if (!head->success()) co_return error(co_await refused(*pipe, *head));
  co_return co_await read_claude_body(*pipe, context.window, std::move(model));
}

}  // namespace kiru::chat
