#pragma once
// A realtime speech service on loopback for tests: a websocket server with
// Beast's HTTP parser for the upgrade and a frame layer of its own (so it
// answers pings and closes only as told). It records the upgrade request
// and every client frame, sends scripted events (on connect and in reply to
// a client event type), pushes events on demand, and can close, drop the
// link, refuse or ignore the upgrade, stop answering pings or answer them
// wrongly, ignore the client's close and stop reading - all switchable while
// it runs.
//
// Script (JSON): {"on_connect": [event, ...],
//                 "on_event": {"<client event type>": [event, ...], ...}}
// A reply's string "$event_id" or "$generation_id" is replaced by the client
// event's `event_id` or "/response/metadata/generation_id", so a script
// answers `response.create` with `response.created`, text deltas,
// `response.done` or an `error` naming the client's ids (an empty list: silence).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

namespace kiru::testing {

class FakeRealtimeServer {
 public:
  enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };
  struct Frame {
    Opcode opcode = Opcode::Text;
    std::string payload;  // a whole message (continuations joined)
    std::chrono::steady_clock::time_point at{};  // when its last byte was read
  };
  struct Upgrade {
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::chrono::steady_clock::time_point at{};
  };
  enum class PongMode { Echo, Silent, Wrong };
  enum class UpgradeMode { Accept, Refuse, Silent };
  // A plain HTTP request (no websocket upgrade) and its answer, for a
  // program that drives the fake over the same port.
  struct HttpRequest {
    std::string method;
    std::string target;
    std::string body;
  };
  struct HttpReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
  };
  using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

  explicit FakeRealtimeServer(nlohmann::json script = nlohmann::json::object());
  ~FakeRealtimeServer();
  FakeRealtimeServer(const FakeRealtimeServer&) = delete;
  FakeRealtimeServer& operator=(const FakeRealtimeServer&) = delete;

  std::string origin() const;  // "ws://127.0.0.1:<port>"
  std::uint16_t port() const { return port_; }

  void set_script(nlohmann::json script);
  void set_pong_mode(PongMode mode);
  void set_upgrade_mode(UpgradeMode mode, int refuse_status = 403);
  void set_ignore_client_close(bool ignore);
  // A slow reader stops reading every connection's socket, so the client's
  // writes back up once the kernel's buffers are full; off, reading goes on.
  void set_slow_reader(bool slow);
  // Requests without an upgrade go to `handler` and are not counted as
  // connections; without one they are treated as a failed upgrade.
  void set_http_handler(HttpHandler handler);

  // On the latest connection (or the given one): a text frame, a close
  // frame, or the link dropped without a close.
  void push(const nlohmann::json& event, std::optional<std::size_t> connection = std::nullopt);
  void send_close(std::optional<std::size_t> connection = std::nullopt);
  void drop(std::optional<std::size_t> connection = std::nullopt);

  std::size_t connections() const;
  std::optional<Upgrade> upgrade(std::size_t connection) const;
  std::vector<Frame> frames(std::size_t connection) const;
  // One frame of a connection, without copying the others (benchmarks).
  std::optional<Frame> frame_at(std::size_t connection, std::size_t index) const;
  // The client's text frames parsed as JSON (non-JSON ones skipped).
  std::vector<nlohmann::json> client_events(std::size_t connection) const;
  // Whether the client's side of that connection has gone (EOF or error).
  bool ended(std::size_t connection) const;

  // Waits until `ready()` holds (checked after every change); false at the deadline.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds deadline) const;
  // Waits for the n-th connection (0-based) to exist.
  bool wait_connection(std::size_t index, std::chrono::milliseconds deadline) const;

 private:
  struct Connection;
  void accept_loop();
  void serve(std::shared_ptr<Connection> connection);
  void send_frame(Connection& connection, Opcode opcode, std::string_view payload);
  std::shared_ptr<Connection> pick(std::optional<std::size_t> index) const;
  void changed() const;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  nlohmann::json script_;
  PongMode pong_mode_ = PongMode::Echo;
  UpgradeMode upgrade_mode_ = UpgradeMode::Accept;
  int refuse_status_ = 403;
  bool ignore_client_close_ = false;
  bool slow_reader_ = false;
  HttpHandler http_handler_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
};

}  // namespace kiru::testing
