#pragma once
// One HTTP client per backend request (a libcurl easy handle of its own,
// nothing shared between requests), with only the time limits that the
// request names. Two ways to run a request:
//
//   send(request)                  blocking, the whole body buffered; runs on
//                                  the calling thread (from a coroutine use
//                                  async_send, which holds no thread)
//   stream(request, handlers)      blocking, the headers and every piece of
//                                  the body handed to callbacks as they come
//                                  (a task reads a streamed body through a
//                                  BodyPipe instead, net/body_pipe.h, which
//                                  holds no thread)
//
// A failure to send or to read (bad address, refused connection, name not
// resolved, TLS, a time limit) is the client's own description of it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kiru::backend {

using Milliseconds = std::chrono::milliseconds;

struct Header {
  std::string name;
  std::string value;
};

// The limits a request's row names; absent means the client's default (no
// limit of ours).
struct TimeLimits {
  std::optional<Milliseconds> connect;        // establishing the connection
  std::optional<Milliseconds> whole_request;  // from sending to the end of the body
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer <token>"
  std::vector<Header> headers;              // the request's own, after the standard ones
  std::optional<std::string> body;
  bool json_body = false;                   // adds Content-Type application/json unless set
  TimeLimits limits;

  // A backend request: address api_base_url() + path, X-App-Client.
  static Request to_backend(std::string method, std::string_view path);

  Request& bearer(std::string_view token) {
    bearer_token = std::string(token);
    return *this;
  }
  Request& header(std::string_view name, std::string_view value) {
    headers.push_back({std::string(name), std::string(value)});
    return *this;
  }
  Request& json(const nlohmann::ordered_json& value) {
    body = value.dump();
    json_body = true;
    return *this;
  }
  Request& json(const nlohmann::json& value) {
    body = value.dump();
    json_body = true;
    return *this;
  }
  Request& connect_limit(Milliseconds limit) {
    limits.connect = limit;
    return *this;
  }
  Request& whole_request_limit(Milliseconds limit) {
    limits.whole_request = limit;
    return *this;
  }

  // The headers as sent, in order: X-App-Client (backend requests),
  // Authorization, the request's own, then Content-Type for a JSON body
  // that did not set one.
  std::vector<Header> wire_headers() const;

 private:
  bool backend = false;
};

struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;  // as received; values with surrounding blanks removed

  // The first header of that name, any letter case; the raw bytes.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

struct Response : ResponseHead {
  std::string body;  // raw bytes
};

// How a transfer ended when it did not succeed.
struct TransferFailure {
  std::string message;     // the client's description
  bool timed_out = false;  // a time limit of the request ran out
  bool cancelled = false;  // cancelled by our side
  bool after_headers = false;
  // It failed before a connection stood: the name did not resolve, nothing
  // answered, TLS did not finish, or a time limit ran out before connecting.
  bool while_connecting = false;
};

// A successful reply's body beyond this is refused with kBodyTooLarge; a
// refused reply's body is read only as far as its error text uses it.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kRefusedBodyBytes = 64 * 1024;
inline constexpr std::string_view kBodyTooLarge = "the reply is larger than 16 MiB";
// A response header line past the HTTP client's limit (100 KiB), which the
// client itself words as running out of memory. (A head past its 300 KiB in
// all keeps the client's own text, "Too large response headers: ...".)
inline constexpr std::string_view kHeaderTooLarge = "the response header is too large";

// Blocking, buffered.
Result<Response> send(const Request& request);

struct StreamHandlers {
  // Called once, with the final response's head. Returning false ends the
  // transfer there, successfully.
  std::function<bool(const ResponseHead&)> on_headers;
  // Called for every piece of the body as it arrives. Returning false ends
  // the transfer there, successfully.
  std::function<bool(std::string_view)> on_chunk;
};

// A flag another thread raises to abandon a transfer of stream(); noticed
// within 100 ms.
using CancelFlag = std::atomic<bool>;

// Blocking, streamed. None on success (also when a handler stopped it).
std::optional<TransferFailure> stream(const Request& request, const StreamHandlers& handlers,
                                      const CancelFlag* cancel = nullptr);

// Runs `request` on the event-driven engine of `executor`'s context (no
// thread held while it waits; net/transfer_engine.h) with send()'s body
// limits, and calls `done` once, on that engine's strand.
void send_on_engine(Request request, const boost::asio::any_io_executor& executor,
                    std::function<void(Result<Response>)> done);

// send() without blocking: runs on the engine of the handler's executor and
// completes with void(Result<Response>) there.
template <class CompletionToken>
auto async_send(Request request, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(Result<Response>)>(
      [](auto handler, Request request) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        const boost::asio::any_io_executor ex = work.get_executor();
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        send_on_engine(std::move(request), ex,
                       [shared, work = std::move(work)](Result<Response> result) mutable {
                         auto ex = work.get_executor();
                         boost::asio::post(ex, [shared, r = std::move(result), w = std::move(work)]() mutable {
                           std::move (*shared)(std::move(r));
                         });
                       });
      },
      token, std::move(request));
}

}  // namespace kiru::backend
