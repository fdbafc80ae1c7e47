#pragma once
// Hands a response body from the thread that runs its blocking transfer to
// the task that reads it, one piece at a time, so the task can race every
// wait against a timer of the asynchronous runtime. The reader closes the
// pipe when it stops (answer complete, "[DONE]", time-out); from then on the
// transfer's next push fails and it hangs up.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "net/http_client.h"

namespace kiru::chat {

struct BodyPiece {
  enum class Kind {
    Head,   // `head` holds the response's status and headers (always first)
    Bytes,  // `text` holds the bytes
    End,    // the body ended normally
    Error,  // the transfer failed (to send, or while reading); `text` is the client's description
  };
  Kind kind = Kind::Bytes;
  std::string text;
  bool timed_out = false;  // an Error because the request's whole time limit ran out
  backend::ResponseHead head;
  bool while_connecting = false;  // an Error before a connection stood (TransferFailure's flag)
};

class BodyPipe {
 public:
  explicit BodyPipe(const boost::asio::any_io_executor& reader, std::size_t capacity = 1024);

  // Transfer side, any thread. False once the reader has gone: stop the
  // transfer. Waits while the pipe is full.
  bool push(BodyPiece piece);
  bool reader_gone() const { return gone_.load(std::memory_order_acquire); }
  // Raised when the reader goes: the transfer's cancel flag.
  const std::atomic<bool>& gone_flag() const { return gone_; }

  // Reader side, on the reader's executor. The next piece, or none when
  // `limit` passed first (then nothing is consumed). The transfer's end
  // always arrives as an End or Error piece.
  boost::asio::awaitable<std::optional<BodyPiece>> next(std::optional<std::chrono::milliseconds> limit);

  // The reader is done: pending and later pushes fail.
  void close();

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, BodyPiece)>;
  Channel channel_;
  std::atomic<bool> gone_{false};
};

// Starts `request` on `blocking` (the runtime's pool for blocking work):
// its head, then its body's pieces, then End or Error flow into the pipe
// read on `reader`. A request that cannot be sent gives one Error.
std::shared_ptr<BodyPipe> start_transfer(backend::Request request, const boost::asio::any_io_executor& blocking,
                                         const boost::asio::any_io_executor& reader);

// How the wait for the head ended.
struct HeadWait {
  enum class Outcome { Head, Failed, Expired } outcome = Outcome::Failed;
  backend::ResponseHead head;        // Head
  backend::TransferFailure failure;  // Failed: the client's description and its flags
};

// The head; Failed when the request could not be sent (or ended before its
// head); Expired when `limit` passed first (the pipe stays open: close it to
// hang up).
boost::asio::awaitable<HeadWait> wait_for_head(BodyPipe& pipe, std::optional<std::chrono::milliseconds> limit);

inline constexpr std::string_view kNoHeadInTime = "no response headers within the time limit";

// The head; the client's description when the request could not be sent,
// kNoHeadInTime when `limit` passed first.
boost::asio::awaitable<Result<backend::ResponseHead>> await_head(
    BodyPipe& pipe, std::optional<std::chrono::milliseconds> limit = std::nullopt);
// The rest of the body as raw bytes; a read failure counts as an empty body.
boost::asio::awaitable<std::string> read_rest(BodyPipe& pipe);

// Closes the pipe when the reading task leaves its scope, however it leaves.
struct PipeCloser {
  std::shared_ptr<BodyPipe> pipe;
  ~PipeCloser() {
    if (pipe) pipe->close();
  }
};

}  // namespace kiru::chat
