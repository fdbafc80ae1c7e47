#include "fake_backend.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

namespace kiru::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string hex(std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[n % 16]);
    n /= 16;
  } while (n);
  return out;
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

// ---- Requests and replies ------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::headers_named(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) out.push_back(value);
  return out;
}

nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.pieces.push_back({std::move(body), 0ms});
  return r;
}

Reply Reply::json(int status, const nlohmann::json& body) {
  return text(status, body.dump(), "application/json");
}

Reply Reply::sse(const std::vector<std::string>& payloads, std::chrono::milliseconds between) {
  Reply r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.chunked = true;
  for (std::size_t i = 0; i < payloads.size(); ++i)
    r.pieces.push_back({"data: " + payloads[i] + "\n\n", i == 0 ? 0ms : between});
  return r;
}

Reply Reply::sse_raw(std::string body) {
  Reply r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.chunked = true;
  r.pieces.push_back({std::move(body), 0ms});
  return r;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::add_piece(std::string bytes, std::chrono::milliseconds delay) {
  pieces.push_back({std::move(bytes), delay});
  return *this;
}

std::string Reply::body() const {
  std::string out;
  for (const auto& piece : pieces) out += piece.bytes;
  return out;
}

Reply& Reply::split_at(const std::vector<std::size_t>& offsets, std::chrono::milliseconds delay) {
  const std::string whole = body();
  pieces.clear();
  std::size_t start = 0;
  for (std::size_t offset : offsets) {
    offset = std::min(offset, whole.size());
    if (offset <= start) continue;
    pieces.push_back({whole.substr(start, offset - start), pieces.empty() ? 0ms : delay});
    start = offset;
  }
  if (start < whole.size()) pieces.push_back({whole.substr(start), pieces.empty() ? 0ms : delay});
  chunked = true;
  return *this;
}

Reply& Reply::split_every(std::size_t size, std::chrono::milliseconds delay) {
  std::vector<std::size_t> offsets;
  const std::size_t total = body().size();
  for (std::size_t at = size; size > 0 && at < total; at += size) offsets.push_back(at);
  return split_at(offsets, delay);
}

// ---- Server --------------------------------------------------------------------------

struct FakeBackend::Impl {
  // Declared before the loop: the connections' coroutines, destroyed with
  // the loop, still report their end.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> recorded;
  std::size_t open_connections = 0;
  std::atomic<std::size_t> body_bytes{0};

  asio::io_context io;
  tcp::acceptor acceptor{io};

  Handler find(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = routes.find({method, path});
    return it == routes.end() ? Handler() : it->second;
  }

  void connection_ended() {
    {
      std::lock_guard lock(mutex);
      --open_connections;
    }
    changed.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Bounded: further clients wait in the listen queue.
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (open_connections < kMaxConnections) break;
        }
        asio::steady_timer pause(io, 5ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      socket.set_option(tcp::no_delay(true));
      {
        std::lock_guard lock(mutex);
        ++open_connections;
      }
      changed.notify_all();
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    if (delay <= 0ms) co_return;
    asio::steady_timer timer(io, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }

  // Holds the connection until the client closes it (it sends nothing more).
  static asio::awaitable<void> wait_for_hang_up(tcp::socket& socket) {
    char sink[512];
    boost::system::error_code ec;
    for (;;) {
      co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    struct Ended {
      Impl* impl;
      ~Ended() { impl->connection_ended(); }
    } ended{this};
    try {
      co_await exchange(socket);
    } catch (const std::exception&) {
      // The client went away or sent something unreadable: nothing to do.
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  asio::awaitable<void> exchange(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBodyBytes);
    parser.header_limit(64 * 1024);
    co_await http::async_read_header(socket, buffer, parser, asio::use_awaitable);
    if (auto expect = parser.get().find(http::field::expect);
        expect != parser.get().end() && same_name(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(socket, asio::buffer(kContinue), asio::use_awaitable);
    }
    co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
    const auto& message = parser.get();

    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = message.body();

    Handler handler = find(request.method, request.path);
    {
      std::lock_guard lock(mutex);
      recorded.push_back(request);
    }
    changed.notify_all();

    Reply reply = handler ? handler(request) : Reply::text(404, "no route");
    co_await send(socket, reply);
  }

  asio::awaitable<void> send(tcp::socket& socket, const Reply& reply) {
    co_await pause(reply.headers_delay);
    if (reply.stall_before_headers) {
      co_await wait_for_hang_up(socket);
      co_return;
    }
    const bool bodiless = has_no_body(reply.status);
    const bool chunked = !bodiless && (reply.chunked || reply.stall || reply.close_early);

    std::string reason = reply.reason;
    if (reason.empty()) {
      reason = std::string(http::obsolete_reason(static_cast<http::status>(reply.status)));
      if (reason.empty() || reason == "<unknown-status>") reason = "Unknown";
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    if (reply.content_length && !bodiless)
      head += "Content-Length: " + *reply.content_length + "\r\n";
    else if (!chunked && !bodiless)
      head += "Content-Length: " + std::to_string(reply.body().size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);

    if (!bodiless) {
      for (const auto& piece : reply.pieces) {
        co_await pause(piece.delay);
        if (piece.bytes.empty()) continue;  // an empty chunk would end the body
        std::string framed = chunked ? hex(piece.bytes.size()) + "\r\n" + piece.bytes + "\r\n" : piece.bytes;
        co_await asio::async_write(socket, asio::buffer(framed), asio::use_awaitable);
        body_bytes += piece.bytes.size();
      }
      if (!reply.repeat.empty()) {
        const std::string framed = hex(reply.repeat.size()) + "\r\n" + reply.repeat + "\r\n";
        for (std::size_t sent = 0; sent < reply.repeat_total; sent += reply.repeat.size()) {
          co_await asio::async_write(socket, asio::buffer(framed), asio::use_awaitable);
          body_bytes += reply.repeat.size();
        }
      }
    }
    if (reply.stall) {
      co_await wait_for_hang_up(socket);
      co_return;
    }
    if (reply.close_early) co_return;
    if (chunked) {
      static constexpr std::string_view kLastChunk = "0\r\n\r\n";
      co_await asio::async_write(socket, asio::buffer(kLastChunk), asio::use_awaitable);
    }
    // Let the client read everything before the connection goes.
    socket.shutdown(tcp::socket::shutdown_send);
    co_await wait_for_hang_up(socket);
  }
};

FakeBackend::FakeBackend() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(64);
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  thread_ = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeBackend::~FakeBackend() {
  impl_->io.stop();
  if (thread_.joinable()) thread_.join();
  // Destroying the loop drops the pending coroutines, closing their sockets.
  impl_.reset();
}

std::string FakeBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBackend::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeBackend::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeBackend::body_bytes_sent() const { return impl_->body_bytes.load(); }

std::size_t FakeBackend::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

bool FakeBackend::wait_until_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->open_connections == 0; });
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace kiru::testing
