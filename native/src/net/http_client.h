#pragma once
// One HTTP client per backend request (a libcurl easy handle of its own,
// nothing shared between requests), with only the time limits that the
// request names. Three ways to run a request:
//
//   send(request)                  blocking, the whole body buffered; runs on
//                                  the calling thread (from a coroutine use
//                                  async_send or the runtime's blocking pool)
//   stream(request, handlers)      blocking, the headers and every piece of
//                                  the body handed to callbacks as they come
//   ResponseStream::open(request)  the request on a thread of its own; the
//                                  caller pulls the head, then the pieces,
//                                  blocking or as asio operations with an
//                                  optional wait limit per pull
//
// A failure to send or to read (bad address, refused connection, name not
// resolved, TLS, a time limit) is the client's own description of it.
//
//   auto request = Request::to_backend("POST", "/api/ai/openai/stream")
//                      .bearer(token).header(kUsageFeatureHeader, "ask").json(body);
//   auto stream = ResponseStream::open(std::move(request));
//   auto head = co_await stream->async_next(std::nullopt, asio::use_awaitable);

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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
};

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

// ---- Pulling a response from a thread of its own ------------------------------------

struct StreamEvent {
  enum class Kind {
    Head,         // `head` holds the response's status and headers (always first)
    Piece,        // `data` holds the next bytes of the body
    End,          // the body is complete
    Failed,       // `failure` says why; nothing follows
    WaitExpired,  // the pull's own limit passed first; the transfer goes on
  };
  Kind kind = Kind::End;
  ResponseHead head;
  std::string data;
  TransferFailure failure;
};

class ResponseStream {
 public:
  // Starts the request at once on a thread of its own.
  static std::unique_ptr<ResponseStream> open(Request request);
  // Cancels a transfer still running; the connection is dropped promptly.
  ~ResponseStream();
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  // The next event, waiting at most `limit` (none: as long as it takes).
  // After End or Failed every pull answers that event again.
  StreamEvent next(std::optional<Milliseconds> limit = std::nullopt);

  // The same as an asio operation, completing with void(StreamEvent) on the
  // handler's executor; the limit is a timer of that executor. One pull at a
  // time.
  template <class CompletionToken>
  auto async_next(std::optional<Milliseconds> limit, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(StreamEvent)>(
        [state = state_, limit](auto handler) {
          auto executor = boost::asio::get_associated_executor(handler);
          using Handler = decltype(handler);
          // Holds the handler's loop open while the pull waits.
          using Work = boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>;
          struct Typed final : Waiter {
            Typed(Handler h, Work w) : handler(std::move(h)), work(std::move(w)) {}
            void complete(StreamEvent event) override {
              auto ex = boost::asio::get_associated_executor(handler);
              boost::asio::post(ex, [h = std::move(handler), e = std::move(event), w = std::move(work)]() mutable {
                std::move(h)(std::move(e));
              });
            }
            Handler handler;
            Work work;
          };
          auto waiter = std::make_shared<PendingPull>();
          waiter->waiter = std::make_unique<Typed>(std::move(handler), boost::asio::make_work_guard(executor));
          if (limit) waiter->timer.emplace(executor, *limit);
          add_pull(state, std::move(waiter));
        },
        token);
  }

  // Reads the rest of the body (after the head). A failure while reading
  // gives the empty text.
  std::string read_rest();

  // Abandons the transfer; a pending or later pull answers Failed (cancelled).
  void cancel();

  struct Waiter {
    virtual ~Waiter() = default;
    virtual void complete(StreamEvent event) = 0;
  };
  struct PendingPull {
    std::unique_ptr<Waiter> waiter;
    std::optional<boost::asio::steady_timer> timer;
  };
  struct State;

 private:
  static void add_pull(const std::shared_ptr<State>& state, std::shared_ptr<PendingPull> pull);
  explicit ResponseStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Runs send() on a thread of its own and completes with
// void(Result<Response>) on the handler's executor.
template <class CompletionToken>
auto async_send(Request request, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(Result<Response>)>(
      [](auto handler, Request request) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        std::thread([request = std::move(request), handler = std::move(handler), work = std::move(work)]() mutable {
          auto result = send(request);
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(ex, [h = std::move(handler), r = std::move(result), w = std::move(work)]() mutable {
            std::move(h)(std::move(r));
          });
        }).detach();
      },
      token, std::move(request));
}

}  // namespace kiru::backend
