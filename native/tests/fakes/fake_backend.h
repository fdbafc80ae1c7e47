#pragma once
// A scripted HTTP/1.1 server on the loopback interface, standing in for the
// backend in tests. It runs on its own thread from construction to
// destruction; tests point the client at base_url() (usually through
// KIRU_API_URL_DEV) and register one route per backend path they need:
//
//   FakeBackend backend;
//   backend.route("POST", "/api/ai/openai/stream",
//                 Reply::sse({R"({"choices":[{"delta":{"content":"Hi"}}]})", "[DONE]"}));
//   backend.route("GET", "/api/auth/get-session", [](const RecordedRequest& r) {
//     return r.header("authorization") == "Bearer t" ? Reply::json(200, {{"ok", true}})
//                                                    : Reply::json(401, {{"code", "UNAUTHORIZED"}});
//   });
//   ... run the code under test ...
//   EXPECT_EQ(backend.requests().at(0).header("x-app-client"), "...");
//
// A reply is a status, headers and a body given as pieces, each sent after
// its own delay, so a test can cut a stream anywhere (inside a UTF-8
// character, inside a line, between CR and LF), stall before the headers or
// after any piece, or drop the connection before the body is complete.
// Unrouted requests answer 404 with the text "no route".
//
// Every connection is closed after its one reply. At most kMaxConnections
// are served at once; further ones wait in the listen queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiru::testing {

using namespace std::chrono_literals;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;   // without the "?"; empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;

  // The first header of that name (any letter case), or none.
  std::optional<std::string> header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<std::string> headers_named(std::string_view name) const;
  // The body parsed as JSON (a discarded value when it is not JSON).
  nlohmann::json json() const;
};

struct Piece {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // waited before this piece is written
};

// The body is framed with Content-Length when its length is known and the
// reply ends normally, with chunked transfer coding otherwise (or when
// `chunked` is set). Each piece goes out in its own write, after its delay.
struct Reply {
  int status = 200;
  std::string reason;  // empty: the standard phrase (or "Unknown")
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds headers_delay{0};  // before the status line
  std::vector<Piece> pieces;
  bool chunked = false;
  // After the last piece: keep the connection open without ending the body
  // until the client gives up or the server stops.
  bool stall = false;
  // After the last piece: close the connection without ending the body.
  bool close_early = false;
  // Before the headers: wait until the client gives up or the server stops.
  bool stall_before_headers = false;
  // After the pieces: `repeat` again and again (chunked) until `repeat_total`
  // bytes of it went out or the client hangs up: an endless stream.
  std::string repeat;
  std::size_t repeat_total = 0;
  // The Content-Length header's text in place of the body's length: framed
  // by length, the pieces still go out one write each after their delays;
  // with chunked framing the header is sent as well (and means nothing).
  std::optional<std::string> content_length;

  static Reply status_only(int status);  // empty body
  static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  static Reply json(int status, const nlohmann::json& body);
  // A server-sent event stream: one "data: <payload>\n\n" piece per payload.
  static Reply sse(const std::vector<std::string>& payloads, std::chrono::milliseconds between = 0ms);
  // A server-sent event stream sent exactly as the given bytes, one piece.
  static Reply sse_raw(std::string body);

  Reply& with_header(std::string name, std::string value);
  Reply& with_error_code(std::string code) { return with_header("x-error-code", std::move(code)); }
  Reply& add_piece(std::string bytes, std::chrono::milliseconds delay = 0ms);
  // Cuts the whole body into pieces at the given byte offsets (ascending),
  // each piece after `delay`; forces chunked framing.
  Reply& split_at(const std::vector<std::size_t>& offsets, std::chrono::milliseconds delay = 10ms);
  // Cuts the whole body into pieces of `size` bytes.
  Reply& split_every(std::size_t size, std::chrono::milliseconds delay = 10ms);
  // Sends the pieces as they are under a Content-Length (the body's length,
  // or `value` as given), not chunked.
  Reply& framed_by_length(std::optional<std::string> value = std::nullopt) {
    chunked = false;
    content_length = value ? std::move(value) : std::optional<std::string>(std::to_string(body().size()));
    return *this;
  }
  Reply& delay_headers(std::chrono::milliseconds delay) {
    headers_delay = delay;
    return *this;
  }
  Reply& then_repeat(std::string bytes, std::size_t total = std::numeric_limits<std::size_t>::max()) {
    repeat = std::move(bytes);
    repeat_total = total;
    chunked = true;
    return *this;
  }
  Reply& then_stall() {
    stall = true;
    chunked = true;
    return *this;
  }
  Reply& then_close() {
    close_early = true;
    chunked = true;
    return *this;
  }
  std::string body() const;  // the pieces joined
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeBackend {
 public:
  static constexpr std::size_t kMaxConnections = 32;
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

  FakeBackend();  // listens on 127.0.0.1, a port of the system's choice
  ~FakeBackend();  // stops serving; open connections are closed
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing slash

  // A later route for the same method and path replaces the earlier one.
  // Handlers run on the server's thread, one request at a time.
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  // Body bytes written to clients so far, over every reply.
  std::size_t body_bytes_sent() const;
  // Waits (at most `limit`) until `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = 5000ms) const;
  // Waits (at most `limit`) until every connection has been closed, by
  // either side: lets a test check that the client hung up.
  bool wait_until_idle(std::chrono::milliseconds limit = 5000ms) const;
  void clear_requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace kiru::testing
