/*
 * Dials a websocket, plain or TLS, and then runs it as three coroutines on one strand. dial() puts
 * resolve, connect, handshakes and upgrade under a single deadline and hands the open stream to a
 * Link. There the writer drains the queue, the reader passes text frames to the owner, and the
 * heartbeat queues pings or a close instead of writing itself. They share ending_, queue_ and
 * handlers_ without a lock because only code on the strand touches them, and finish() tears
 * everything down once.
 */
#include "listening/transport/websocket_link.h"

#include <optional>
#include <variant>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kiru::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using Clock = std::chrono::steady_clock;
// Errors come back as values, not exceptions, so a cancelled timer or an aborted read simply
// resumes its coroutine, which then checks ending_.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::string_view read_failure_reason(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return reason::kReaderClosed;
  if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated)
    return reason::kReaderEof;
  return reason::kReaderFailed;
}

template <class Ws>
class Link final : public RealtimeLink, public std::enable_shared_from_this<Link<Ws>> {
 public:
  Link(Strand strand, std::unique_ptr<Ws> ws, std::shared_ptr<ssl::context> tls, RealtimeOptions options)
      : strand_(strand),
        tls_(std::move(tls)),
        ws_(std::move(ws)),
        options_(options),
        wake_(strand),
        heartbeat_(strand),
        write_deadline_(strand) {}

  void run(std::shared_ptr<OutgoingQueue> queue, LinkHandlers handlers) override {
    asio::dispatch(strand_, [self = this->shared_from_this(), queue = std::move(queue), handlers = std::move(handlers)]() mutable {
      self->start(std::move(queue), std::move(handlers));
    });
  }

 private:
  void start(std::shared_ptr<OutgoingQueue> queue, LinkHandlers handlers) {
    queue_ = std::move(queue);
    handlers_ = std::move(handlers);
    // The link holds the queue and the queue holds this hook, so a strong pointer here would keep
    // both alive in a cycle.
    std::weak_ptr<Link> weak = this->shared_from_this();
    queue_->on_push([weak] {
      // The hook runs on the pushing thread, so flag and timer are changed by a post to the
      // strand. Cancelling only ends a wait already begun; the flag covers a push that lands while
      // the writer is busy sending.
      if (auto self = weak.lock())
        asio::post(self->strand_, [self] {
          self->woken_ = true;
          self->wake_.cancel();
        });
    });
    // Pongs arrive here, on the strand, during a read.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong && std::string_view(payload.data(), payload.size()) == kHeartbeatPayload)
        ping_sent_at_.reset();
    });
    // Each coroutine holds self in its frame, so the link lives until the last of them has
    // returned, even if the owner lets go.
    auto self = this->shared_from_this();
    asio::co_spawn(strand_, writer(self), asio::detached);
    asio::co_spawn(strand_, reader(self), asio::detached);
    asio::co_spawn(strand_, heartbeat(self), asio::detached);
  }

  asio::awaitable<void> writer(std::shared_ptr<Link> self) {
    for (;;) {
      if (ending_) co_return;
      auto message = queue_->try_pop();
      if (!message) {
        // Nothing suspends between this test and the wait below, so a posted wake runs either
        // before, leaving the flag set, or after, cancelling the wait. It can't be lost between
        // them.
        if (woken_) {
          woken_ = false;
          continue;
        }
        wake_.expires_at(Clock::time_point::max());
        co_await wake_.async_wait(kTuple);
        continue;
      }
      if (!ws_->is_open()) {
        finish(reason::kWriterSendFailed);
        co_return;
      }
      // Each message gets its own time from the moment it left the queue;
      // on expiry the reason is recorded before the socket is closed.
      write_deadline_.expires_after(options_.writer_send_limit);
      // A cancelled wait arrives with an error code and is ignored; a real expiry calls finish(),
      // whose socket close makes the stuck send return.
      write_deadline_.async_wait([self](const beast::error_code& ec) {
        if (ec || self->ending_) return;
        self->deadline_passed_ = true;
        self->finish(reason::kWriterSendTimeout);
      });
      beast::error_code ec;
      bool closing = false;
      if (auto* text = std::get_if<OutgoingText>(&*message)) {
        ws_->text(true);
        std::size_t written = 0;
        std::tie(ec, written) = co_await ws_->async_write(asio::buffer(text->text), kTuple);
      } else if (std::holds_alternative<OutgoingPing>(*message)) {
        // data() passes a bare pointer, so the payload must stay a null-terminated literal; a ping
        // also holds at most 125 bytes.
        std::tie(ec) = co_await ws_->async_ping(websocket::ping_data(kHeartbeatPayload.data()), kTuple);
      } else {
        closing = true;
        std::tie(ec) = co_await ws_->async_close(websocket::close_reason(), kTuple);
      }
      write_deadline_.cancel();
      // finish() may have run during the send and reset queue_, so this must come before the loop
      // touches it again.
      if (ending_) co_return;
      if (closing) {
        // The close completes after the peer's answer, often as aborted.
        const bool clean = !ec || ec == asio::error::operation_aborted || ec == websocket::error::closed;
        finish(!clean ? reason::kWriterSendFailed : replaced_ ? reason::kConnectionReplaced : reason::kWriterClosed);
        co_return;
      }
      if (ec) {
        finish(reason::kWriterSendFailed);
        co_return;
      }
    }
  }

  asio::awaitable<void> reader(std::shared_ptr<Link> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await ws_->async_read(buffer, kTuple);
      if (ending_) co_return;
      if (ec) {
        finish(read_failure_reason(ec));
        co_return;
      }
      if (ws_->got_text()) {
        const auto data = buffer.cdata();
        handlers_.on_text(std::string_view(static_cast<const char*>(data.data()), data.size()));
        if (ending_) co_return;
      }
      // async_read appends, so without this the next frame would arrive glued to this one. Frames
      // that aren't text are dropped here.
      buffer.consume(buffer.size());
    }
  }

  asio::awaitable<void> heartbeat(std::shared_ptr<Link> self) {
    auto next = Clock::now() + options_.heartbeat_period;
    for (;;) {
      heartbeat_.expires_at(next);
      co_await heartbeat_.async_wait(kTuple);
      if (ending_) co_return;
      next += options_.heartbeat_period;  // a late tick does not move the ones after it
      if (!handlers_.still_current()) {
        // No longer the session's link (stopped, or another took its place):
        // it ends with a close frame, after what is queued ahead of it (a
        // stop's own close among them), within the writer's time limit. Ended
        // here, a stop that met this tick would have lost its close.
        replaced_ = true;
        if (!queue_->push(OutgoingClose{})) finish(reason::kConnectionReplaced);
        co_return;
      }
      const auto now = Clock::now();
      if (ping_sent_at_) {
        // Checked only on a tick, so the real wait can exceed the limit. With a period of 10 s and
        // a timeout of 15 s, a ping marked at 10 s passes at 20 s (10 waited) and ends the link at
        // 30 s (20 waited).
        if (now - *ping_sent_at_ >= options_.heartbeat_timeout) {
          finish(reason::kHeartbeatTimeout);
          co_return;
        }
        continue;
      }
      // The clock starts when the ping is queued, not when it is sent, so time spent behind
      // waiting audio counts against the timeout. While it is set no second ping goes out.
      ping_sent_at_ = now;
      if (!queue_->push(OutgoingPing{})) {
        finish(reason::kWriterUnavailable);
        co_return;
      }
    }
  }

  // The first source to end ends the link: the other two find `ending_` at
  // their next step.
  void finish(std::string_view why) {
    if (ending_) return;
    ending_ = true;
    // The cancelled timers and the closed socket make pending waits, reads and writes complete, so
    // each coroutine resumes and returns.
    wake_.cancel();
    heartbeat_.cancel();
    write_deadline_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
    queue_->release_receiver();
    // Moved to a local so the captures survive the call and are freed after it, even if the owner
    // lets go of the link. on_end comes last, when the socket is closed and pushes already fail.
    auto handlers = std::move(handlers_);
    handlers_ = {};
    queue_.reset();
    if (handlers.on_end) handlers.on_end(why);
  }

  Strand strand_;
  std::shared_ptr<ssl::context> tls_;  // declared first: outlives the stream that uses it
  std::unique_ptr<Ws> ws_;
  RealtimeOptions options_;
  std::shared_ptr<OutgoingQueue> queue_;
  LinkHandlers handlers_;
  asio::steady_timer wake_;
  asio::steady_timer heartbeat_;
  asio::steady_timer write_deadline_;
  std::optional<Clock::time_point> ping_sent_at_;
  bool woken_ = false;
  bool replaced_ = false;  // the heartbeat found the link no longer current and queued its close
  bool ending_ = false;
  bool deadline_passed_ = false;
};

// What a connection attempt shares with its deadline.
struct Dial {
  explicit Dial(Strand s) : strand(s), resolver(s), deadline(s) {}
  Strand strand;
  tcp::resolver resolver;
  asio::steady_timer deadline;
  std::function<void()> hang_up;  // closes whatever socket exists
  bool timed_out = false;
};

template <class Ws>
asio::awaitable<beast::error_code> upgrade(Ws& ws, const RealtimeEndpoint& endpoint, const std::string& secret,
                                           const RealtimeOptions& options) {
  ws.set_option(websocket::stream_base::decorator([secret](websocket::request_type& request) {
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::authorization, "Bearer " + secret);
  }));
  ws.read_message_max(options.max_incoming_frame);
  // Our own deadlines and heartbeat bound every wait; Beast's stay off.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  const bool default_port = endpoint.port == (endpoint.tls ? "443" : "80");
  // An IPv6 host comes without brackets, so the header puts them back: "::1" on port 8080 gives
  // "[::1]:8080", and on the scheme's default port "[::1]".
  const std::string host_header = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  const std::string host = default_port ? host_header : host_header + ":" + endpoint.port;
  auto [ec] = co_await ws.async_handshake(host, endpoint.target, kTuple);
  co_return ec;
}

using Connected = std::variant<std::shared_ptr<RealtimeLink>, ConnectFailure>;

// Every message goes out as soon as it is written: without this the tail of
// an audio chunk waits for the peer's delayed acknowledgement (tens of ms).
void send_at_once(beast::tcp_stream& stream) {
  beast::error_code ignored;  // a socket that refuses it still works, only later
  stream.socket().set_option(tcp::no_delay(true), ignored);
}

asio::awaitable<Connected> dial(Strand strand, RealtimeEndpoint endpoint, std::string secret, RealtimeOptions options) {
  auto d = std::make_shared<Dial>(strand);
  d->deadline.expires_after(options.connect_limit);
  // Expiry can't interrupt the coroutine directly: it cancels the resolver and closes the socket,
  // and the pending step then fails with an abort that fail() reports as a timeout.
  d->deadline.async_wait([d](const beast::error_code& ec) {
    if (ec) return;
    d->timed_out = true;
    d->resolver.cancel();
    if (d->hang_up) d->hang_up();
  });
  auto fail = [&](const beast::error_code& ec) -> Connected {
    d->deadline.cancel();
    // hang_up points into a stream that is destroyed when dial() returns, so it is cleared first.
    d->hang_up = nullptr;
    if (d->timed_out) return ConnectFailure{"the connection timed out", true};
    return ConnectFailure{ec.message(), false};
  };

  auto [rec, results] = co_await d->resolver.async_resolve(endpoint.host, endpoint.port, kTuple);
  // The timer may fire just as a step succeeds, so timed_out is checked beside each step's own
  // error.
  if (rec || d->timed_out) co_return fail(rec);

  if (!endpoint.tls) {
    auto ws = std::make_unique<PlainWs>(strand);
    d->hang_up = [raw = ws.get()] { beast::get_lowest_layer(*raw).close(); };
    auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(results, kTuple);
    if (cec || d->timed_out) co_return fail(cec);
    send_at_once(beast::get_lowest_layer(*ws));
    if (auto uec = co_await upgrade(*ws, endpoint, secret, options); uec || d->timed_out) co_return fail(uec);
    d->deadline.cancel();
    // An expiry already queued when cancel() was called still runs; with hang_up empty it can't
    // close the socket the link now owns.
    d->hang_up = nullptr;
    co_return std::make_shared<Link<PlainWs>>(strand, std::move(ws), nullptr, options);
  }

  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code setup;
  tls->set_default_verify_paths(setup);  // honours SSL_CERT_FILE and SSL_CERT_DIR
  tls->set_verify_mode(ssl::verify_peer);
  auto ws = std::make_unique<TlsWs>(strand, *tls);
  // The SNI name and the verify callback must both be in place before the TLS handshake: a server
  // can pick its certificate by the first, and the second ties that certificate to the host, which
  // verify_peer alone doesn't do.
  if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), endpoint.host.c_str()))
    co_return fail(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  ws->next_layer().set_verify_callback(ssl::host_name_verification(endpoint.host));
  d->hang_up = [raw = ws.get()] { beast::get_lowest_layer(*raw).close(); };
  auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(results, kTuple);
  if (cec || d->timed_out) co_return fail(cec);
  send_at_once(beast::get_lowest_layer(*ws));
  auto [hec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, kTuple);
  if (hec || d->timed_out) co_return fail(hec);
  if (auto uec = co_await upgrade(*ws, endpoint, secret, options); uec || d->timed_out) co_return fail(uec);
  d->deadline.cancel();
  d->hang_up = nullptr;
  co_return std::make_shared<Link<TlsWs>>(strand, std::move(ws), std::move(tls), options);
}

}  // namespace

bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    // The unsigned cast matters: bytes from 0x80 up pass, whereas a signed char would turn them
    // negative and below 0x20. CR and LF are refused, so a value can't start a header line of its
    // own.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

asio::awaitable<Connected> connect_realtime(asio::any_io_executor executor, RealtimeEndpoint endpoint, std::string secret,
                                            RealtimeOptions options) {
  // Everything of the connection lives on its strand from the first step.
  Strand strand = asio::make_strand(executor);
  auto dialing = asio::co_spawn(strand, dial(strand, std::move(endpoint), std::move(secret), options), asio::use_awaitable);
  auto connected = co_await std::move(dialing);
  co_return connected;
}

}  // namespace kiru::realtime
