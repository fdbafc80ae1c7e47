#pragma once
// One connection to the speech provider's realtime websocket (Beast over
// Asio, TLS through OpenSSL with the system's trusted certificates, peer and
// host-name verification and SNI). Connecting and running hold no thread:
// the read loop, the heartbeat and the writer are handlers on the link's
// strand, and the first of them to end ends the link, once.
//
// Only the writer writes: it drains the connection's OutgoingQueue one
// message at a time (text, ping, close), each under its own deadline. The
// heartbeat queues a ping behind whatever audio is waiting and ends the link
// when the ping stays unanswered, or queues a close once the link is no longer
// the session's; the peer's pings are answered by Beast.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "listening/realtime_options.h"
#include "listening/transport/outgoing_queue.h"
#include "listening/transport/realtime_endpoint.h"

namespace kiru::realtime {

// The heartbeat ping's payload; only a pong carrying exactly these bytes
// answers it.
inline constexpr std::string_view kHeartbeatPayload = "kiru-listen-health";

// Why a connection ended (only logged).
namespace reason {
inline constexpr std::string_view kConnectionReplaced = "connection_replaced";
inline constexpr std::string_view kWriterUnavailable = "writer_unavailable";
inline constexpr std::string_view kHeartbeatTimeout = "heartbeat_timeout";
inline constexpr std::string_view kReaderEof = "reader_eof";
inline constexpr std::string_view kReaderFailed = "reader_failed";
inline constexpr std::string_view kReaderClosed = "reader_closed";
inline constexpr std::string_view kWriterTaskFailed = "writer_task_failed";
inline constexpr std::string_view kWriterSendTimeout = "writer_send_timeout";
inline constexpr std::string_view kWriterSendFailed = "writer_send_failed";
inline constexpr std::string_view kWriterClosed = "writer_closed";
inline constexpr std::string_view kWriterChannelClosed = "writer_channel_closed";
}  // namespace reason

inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// What the running link asks of its owner; all called on the link's strand.
struct LinkHandlers {
  // A text frame; the next frame is read once it returns.
  std::function<void(std::string_view text)> on_text;
  // Whether the link still is the session's connection (each heartbeat tick).
  std::function<bool()> still_current;
  // The link ended for `reason`; called exactly once, after the socket closed.
  std::function<void(std::string_view reason)> on_end;
};

class RealtimeLink {
 public:
  virtual ~RealtimeLink() = default;
  // Starts the writer (draining `queue`, which the link keeps a handle of,
  // as its heartbeat's sender), the read loop and the heartbeat.
  virtual void run(std::shared_ptr<OutgoingQueue> queue, LinkHandlers handlers) = 0;
};

// How a connection attempt failed.
struct ConnectFailure {
  std::string message;  // the websocket error's text
  bool timed_out = false;
};

// Resolves, connects, negotiates TLS (wss) and upgrades with
// "Authorization: Bearer <secret>", all within `options.connect_limit`.
// The secret must already be a valid header value.
boost::asio::awaitable<std::variant<std::shared_ptr<RealtimeLink>, ConnectFailure>> connect_realtime(
    boost::asio::any_io_executor executor, RealtimeEndpoint endpoint, std::string secret, RealtimeOptions options);

// Whether `value` can go in a header: no control character but the tab.
bool valid_header_value(std::string_view value);

}  // namespace kiru::realtime
