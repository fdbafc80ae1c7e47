/*
 * Runs a websocket server on loopback whose behaviour a test steers while it runs. One thread
 * accepts sockets and gives each its own thread, which reads the HTTP request, answers the
 * upgrade, then loops over client frames, recording them and sending scripted replies. Test
 * threads switch modes, push frames and read records through the same object. One mutex guards the
 * script, the switches and the records, and a condition variable announces changes to them; a
 * second mutex per connection keeps outgoing frames whole. Code that takes the server's mutex must
 * not be called with it held, since it is not recursive.
 */
#include "fake_realtime_server.h"

#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace kiru::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Shared by the connection list, the serving thread and callers of `pick`, so the socket outlives
// removal from the list. The server's `mutex_` guards `upgrade`, `frames` and `ended`.
struct FakeRealtimeServer::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  // Held by `send_frame` and `drop`, and separate from `mutex_` so that a write blocked on a full
  // socket does not stall the rest of the server.
  std::mutex write_mutex;
  std::optional<Upgrade> upgrade;
  std::vector<Frame> frames;
  bool ended = false;
};

namespace {

// Scripted replies may name the client event they answer: a string that is
// exactly "$event_id" becomes its `event_id`, "$generation_id" its
// "/response/metadata/generation_id" (null when the event has none), so a
// reply to `response.create` can echo the ids the client chose.
nlohmann::json fill_placeholders(const nlohmann::json& reply, const nlohmann::json& client_event) {
  if (reply.is_string()) {
    const auto& text = reply.get_ref<const std::string&>();
    const char* pointer = text == "$event_id" ? "/event_id" : text == "$generation_id" ? "/response/metadata/generation_id" : nullptr;
    if (!pointer) return reply;
    const nlohmann::json::json_pointer at(pointer);
    // The `contains` check comes first because `at` throws on a missing path.
    return client_event.contains(at) ? client_event.at(at) : nlohmann::json(nullptr);
  }
  if (!reply.is_structured()) return reply;
  // Works on a copy, so the script keeps its placeholders for the next event. Only values are
  // replaced, at any depth, while object keys stay: {"id": "$event_id"} answering an event with
  // `event_id` "e1" becomes {"id": "e1"}.
  nlohmann::json out = reply;
  for (auto it = out.begin(); it != out.end(); ++it) *it = fill_placeholders(*it, client_event);
  return out;
}

// Computes the Sec-WebSocket-Accept value of the websocket handshake: the client's key joined with
// the protocol's fixed GUID, hashed with SHA-1 and base64-encoded. The 20-byte digest gives 28
// characters, and the returned length leaves out the terminating NUL.
std::string accept_key(const std::string& key) {
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  unsigned char out[64] = {};
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// The cast to unsigned char matters because `tolower` is undefined for negative values other than
// EOF.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Port 0 lets the system pick a free port, which is read back for `origin`. The accept thread
// starts in the body, once every member it uses has been constructed.
FakeRealtimeServer::FakeRealtimeServer(nlohmann::json script)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
  port_ = acceptor_.local_endpoint().port();
  accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeRealtimeServer::~FakeRealtimeServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock that `accept_loop` takes before registering a socket: a connection is
    // either already listed and shut down below, or never registered.
    stopping_ = true;
    boost::system::error_code ignored;
    // Closing alone does not wake a blocked accept; shutting it down does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_.close(ignored);
    // Shutting the sockets down wakes serving threads blocked in a read.
    for (auto& c : connections_) {
      c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    }
    // Moved out so that the joins happen after the lock is released; the serving threads need
    // `mutex_` to finish, and joining them while holding it would deadlock.
    threads = std::move(threads_);
    changed();  // a slow reader's wait ends too
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  for (auto& t : threads) t.join();
}

std::string FakeRealtimeServer::origin() const { return "ws://127.0.0.1:" + std::to_string(port_); }

void FakeRealtimeServer::changed() const { changed_.notify_all(); }

// Open connections are affected too: `on_event` is looked up for each finished text message, while
// `on_connect` is read once per upgrade.
void FakeRealtimeServer::set_script(nlohmann::json script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}
void FakeRealtimeServer::set_pong_mode(PongMode mode) {
  std::lock_guard lock(mutex_);
  pong_mode_ = mode;
}
// Read once per connection after its request has arrived, so open websockets are unaffected.
// `refuse_status` matters only in Refuse mode.
void FakeRealtimeServer::set_upgrade_mode(UpgradeMode mode, int refuse_status) {
  std::lock_guard lock(mutex_);
  upgrade_mode_ = mode;
  refuse_status_ = refuse_status;
}
void FakeRealtimeServer::set_ignore_client_close(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_client_close_ = ignore;
}

void FakeRealtimeServer::set_slow_reader(bool slow) {
  std::lock_guard lock(mutex_);
  slow_reader_ = slow;
  // Wakes readers paused in `serve`. When turning the mode on, a thread already blocked in a read
  // still takes one chunk of up to 16384 bytes before it pauses.
  changed();
}

void FakeRealtimeServer::set_http_handler(HttpHandler handler) {
  std::lock_guard lock(mutex_);
  http_handler_ = std::move(handler);
}

void FakeRealtimeServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    std::lock_guard lock(mutex_);
    // An accept error ends the loop for good, not just for that socket.
    if (ec || stopping_) return;
    auto connection = std::make_shared<Connection>(std::move(socket));
    connections_.push_back(connection);
    threads_.emplace_back([this, connection] { serve(connection); });
    changed();
  }
}

// Builds one unfragmented, unmasked frame. The first byte is the final-fragment bit plus the
// opcode, so text gives 0x81. Write errors are dropped here.
void FakeRealtimeServer::send_frame(Connection& connection, Opcode opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  // Lengths below 126 fit in one byte. A 200-byte payload is sent as 126, 0x00, 0xC8, and one of
  // 65536 bytes as 127 followed by eight bytes, highest first.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    frame.push_back(127);
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF));
  }
  frame.append(payload);
  // Replies from the serving thread and pushes from a test can meet here; without the lock their
  // bytes could interleave.
  std::lock_guard lock(connection.write_mutex);
  boost::system::error_code ignored;
  asio::write(connection.socket, asio::buffer(frame), ignored);
}

void FakeRealtimeServer::serve(std::shared_ptr<Connection> connection) {
  // Takes `mutex_` itself, so it must be called without it.
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    connection->ended = true;
    changed();
  };
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  boost::system::error_code ec;
  http::read(connection->socket, buffer, request, ec);
  // A failed read leaves the connection listed as ended, with no upgrade recorded.
  if (ec) return finish();
  HttpHandler http_handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it runs unlocked: a handler may call back into server methods that take
    // `mutex_`.
    http_handler = http_handler_;
  }
  if (http_handler && lower(std::string(request[http::field::upgrade])).find("websocket") == std::string::npos) {
    // A control request: answered here and taken off the list, so that
    // "the latest connection" keeps meaning the latest websocket.
    {
      std::lock_guard lock(mutex_);
      std::erase(connections_, connection);
    }
    HttpReply answer;
    // An exception leaving a thread's function would terminate the process, so it becomes a 500
    // reply carrying its text.
    try {
      answer = http_handler({std::string(request.method_string()), std::string(request.target()), request.body()});
    } catch (const std::exception& e) {
      answer = {500, "text/plain", e.what()};
    }
    const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Fake\r\nContent-Type: " + answer.content_type +
                             "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    asio::write(connection->socket, asio::buffer(head + answer.body), ec);
    connection->socket.shutdown(tcp::socket::shutdown_both, ec);
    return;
  }
  Upgrade upgrade{std::string(request.target()), {}, std::chrono::steady_clock::now()};
  // When a header name repeats, the last value wins.
  for (const auto& field : request) upgrade.headers[lower(std::string(field.name_string()))] = std::string(field.value());
  UpgradeMode mode;
  int refuse_status;
  nlohmann::json on_connect;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the mode is acted on, so refused and unanswered upgrades can be inspected
    // too.
    connection->upgrade = upgrade;
    mode = upgrade_mode_;
    refuse_status = refuse_status_;
    on_connect = script_.value("on_connect", nlohmann::json::array());
    changed();
  }
  if (mode == UpgradeMode::Silent) {
    // Keeps the socket open and says nothing until the client gives up.
    char byte;
    connection->socket.read_some(asio::buffer(&byte, 1), ec);
    return finish();
  }
  if (mode == UpgradeMode::Refuse) {
    const std::string reply = "HTTP/1.1 " + std::to_string(refuse_status) + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    asio::write(connection->socket, asio::buffer(reply), ec);
    connection->socket.shutdown(tcp::socket::shutdown_both, ec);
    return finish();
  }
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                            accept_key(upgrade.headers["sec-websocket-key"]) + "\r\n\r\n";
  asio::write(connection->socket, asio::buffer(reply), ec);
  if (ec) return finish();
  for (const auto& event : on_connect) send_frame(*connection, Opcode::Text, event.dump());

  // Bytes the HTTP parser read beyond the request belong to the frames.
  std::string pending(static_cast<const char*>(buffer.cdata().data()), buffer.size());
  // Hands out exactly `n` bytes and keeps the surplus for the next call: if 2 are wanted and 30
  // arrive, 28 stay in `pending`. Returns false once the socket fails or closes.
  auto read_exact = [&](std::size_t n, std::string& out) {
    while (pending.size() < n) {
      {
        std::unique_lock lock(mutex_);
        // `stopping_` also ends the wait, letting the thread go on to a read that fails on the
        // shut-down socket.
        changed_.wait(lock, [&] { return !slow_reader_ || stopping_; });
      }
      char chunk[16384];
      const std::size_t got = connection->socket.read_some(asio::buffer(chunk), ec);
      if (ec) return false;
      pending.append(chunk, got);
    }
    out = pending.substr(0, n);
    pending.erase(0, n);
    return true;
  };

  // These outlive one pass of the loop because a message may span several frames, with control
  // frames in between.
  std::string message;
  Opcode message_opcode = Opcode::Text;
  for (;;) {
    std::string head;
    if (!read_exact(2, head)) break;
    // For example, bytes 0x81 0x85 mean a final text frame, masked, with 5 payload bytes.
    const bool fin = (head[0] & 0x80) != 0;
    const auto opcode = static_cast<Opcode>(head[0] & 0x0F);
    const bool masked = (head[1] & 0x80) != 0;
    std::uint64_t length = static_cast<std::uint8_t>(head[1]) & 0x7F;
    std::string ext;
    if (length == 126) {
      if (!read_exact(2, ext)) break;
      // The casts stop bytes above 0x7F from being sign-extended where char is signed; 0x01 0x00
      // gives 256.
      length = (static_cast<std::uint8_t>(ext[0]) << 8) | static_cast<std::uint8_t>(ext[1]);
    } else if (length == 127) {
      if (!read_exact(8, ext)) break;
      length = 0;
      for (char c : ext) length = (length << 8) | static_cast<std::uint8_t>(c);
    }
    std::string mask, payload;
    if (masked && !read_exact(4, mask)) break;
    if (!read_exact(static_cast<std::size_t>(length), payload)) break;
    if (masked)
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

    // Control frames are recorded on their own and leave a half-received message untouched.
    if (opcode == Opcode::Ping || opcode == Opcode::Pong || opcode == Opcode::Close) {
      PongMode pong;
      bool ignore_close;
      {
        std::lock_guard lock(mutex_);
        connection->frames.push_back({opcode, payload, std::chrono::steady_clock::now()});
        pong = pong_mode_;
        ignore_close = ignore_client_close_;
        changed();
      }
      if (opcode == Opcode::Ping && pong == PongMode::Echo) send_frame(*connection, Opcode::Pong, payload);
      // A ping "abc" gets "abc!", which a client comparing payloads will not match.
      if (opcode == Opcode::Ping && pong == PongMode::Wrong) send_frame(*connection, Opcode::Pong, payload + "!");
      if (opcode == Opcode::Close && !ignore_close) {
        send_frame(*connection, Opcode::Close, "");
        connection->socket.shutdown(tcp::socket::shutdown_both, ec);
        break;
      }
      continue;
    }
    // A continuation keeps the first fragment's opcode: text "he" followed by a final continuation
    // "llo" is recorded as text "hello".
    if (opcode != Opcode::Continuation) message_opcode = opcode;
    message += payload;
    if (!fin) continue;
    nlohmann::json replies = nlohmann::json::array();
    {
      std::lock_guard lock(mutex_);
      connection->frames.push_back({message_opcode, message, std::chrono::steady_clock::now()});
      if (message_opcode == Opcode::Text) {
        // With exceptions off, invalid JSON yields a discarded value, which is not an object and
        // so gets no reply.
        auto event = nlohmann::json::parse(message, nullptr, false);
        if (event.is_object() && event.contains("type") && event["type"].is_string()) {
          const auto on_event = script_.value("on_event", nlohmann::json::object());
          const auto type = event["type"].get<std::string>();
          if (on_event.contains(type)) replies = fill_placeholders(on_event[type], event);
        }
      }
      changed();
    }
    message.clear();
    // Sent after `mutex_` is released, so a client that reads slowly cannot block the test's own
    // calls.
    for (const auto& reply_event : replies) send_frame(*connection, Opcode::Text, reply_event.dump());
  }
  finish();
}

// Without an index the newest connection is chosen. Returns null for an empty list or an index out
// of range, which makes `push`, `send_close` and `drop` do nothing.
std::shared_ptr<FakeRealtimeServer::Connection> FakeRealtimeServer::pick(std::optional<std::size_t> index) const {
  std::lock_guard lock(mutex_);
  if (connections_.empty()) return nullptr;
  const std::size_t i = index.value_or(connections_.size() - 1);
  return i < connections_.size() ? connections_[i] : nullptr;
}

void FakeRealtimeServer::push(const nlohmann::json& event, std::optional<std::size_t> connection) {
  if (auto c = pick(connection)) send_frame(*c, Opcode::Text, event.dump());
}

void FakeRealtimeServer::send_close(std::optional<std::size_t> connection) {
  if (auto c = pick(connection)) send_frame(*c, Opcode::Close, "");
}

void FakeRealtimeServer::drop(std::optional<std::size_t> connection) {
  if (auto c = pick(connection)) {
    // Waits for a frame being written, so the link is not cut in its middle. The shutdown then
    // ends the serving thread's read, which marks the connection ended.
    std::lock_guard lock(c->write_mutex);
    boost::system::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
}

std::size_t FakeRealtimeServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Empty both for an unknown index and for a connection whose request has not been read yet.
std::optional<FakeRealtimeServer::Upgrade> FakeRealtimeServer::upgrade(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection]->upgrade : std::nullopt;
}

std::vector<FakeRealtimeServer::Frame> FakeRealtimeServer::frames(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection]->frames : std::vector<Frame>{};
}

std::optional<FakeRealtimeServer::Frame> FakeRealtimeServer::frame_at(std::size_t connection, std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (connection >= connections_.size() || index >= connections_[connection]->frames.size()) return std::nullopt;
  return connections_[connection]->frames[index];
}

// Takes no lock itself: `frames` locks and returns a copy, which is then parsed unlocked.
std::vector<nlohmann::json> FakeRealtimeServer::client_events(std::size_t connection) const {
  std::vector<nlohmann::json> events;
  for (const auto& frame : frames(connection)) {
    if (frame.opcode != Opcode::Text) continue;
    auto event = nlohmann::json::parse(frame.payload, nullptr, false);
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  return events;
}

bool FakeRealtimeServer::ended(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < connections_.size() && connections_[connection]->ended;
}

// `ready` runs at least once, even with a zero deadline.
bool FakeRealtimeServer::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds deadline) const {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    const bool done = ready();
    lock.lock();
    if (done) return true;
    // A change between the unlocked check and this wait would go unnoticed, so each wait is capped
    // at 20 ms. With a 50 ms deadline and no notifications, the waits are about 20, 20 and 10 ms.
    if (changed_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until) {
      // The last look, unlocked like the others: the condition reads the
      // server through calls that take this lock.
      lock.unlock();
      return ready();
    }
  }
}

bool FakeRealtimeServer::wait_connection(std::size_t index, std::chrono::milliseconds deadline) const {
  return wait_until([&] { return connections() > index; }, deadline);
}

}  // namespace kiru::testing
