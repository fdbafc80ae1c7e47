#pragma once
// Hands a response body from the engine that runs its transfer
// (net/transfer_engine.h) to the task that reads it, one piece at a time, so
// the task can race every wait against a timer of the asynchronous runtime.
// No thread is held while the transfer waits: a full pipe pauses the
// transfer until the reader takes a piece. The reader closes the pipe when
// it stops (answer complete, "[DONE]", time-out); closing hangs the
// transfer up at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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
  // `capacity` pieces at most wait for the reader (a piece is at most one
  // read of the transfer, 16 KiB).
  explicit BodyPipe(const boost::asio::any_io_executor& reader, std::size_t capacity = kDefaultCapacity);
  static constexpr std::size_t kDefaultCapacity = 64;
  ~BodyPipe() { close(); }
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;

  // Transfer side, any thread, never waits.
  enum class Push { Taken, Full, Gone };
  // Full leaves `piece` as it was and asks for a call of the room hook
  // once the reader has taken a piece.
  Push try_push(BodyPiece& piece);
  // The last piece (End or Error); kept until there is room, never lost
  // while the reader is there.
  void finish(BodyPiece piece);
  bool reader_gone() const { return gone_.load(std::memory_order_acquire); }

  // Set once, before the pipe is shared: called (from the reader's thread)
  // when a full pipe has room again, and when the reader closes the pipe.
  void on_room(std::function<void()> hook) { room_hook_ = std::move(hook); }
  void on_close(std::function<void()> hook) { close_hook_ = std::move(hook); }

  // Reader side, on the reader's executor. The next piece, or none when
  // `limit` passed first (then nothing is consumed). The transfer's end
  // always arrives as an End or Error piece.
  boost::asio::awaitable<std::optional<BodyPiece>> next(std::optional<std::chrono::milliseconds> limit);

  // The reader is done: later pushes fail and the transfer hangs up.
  void close();

 private:
  void taken();  // after the reader took a piece

  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, BodyPiece)>;
  Channel channel_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> room_wanted_{false};
  std::mutex last_mutex_;
  std::optional<BodyPiece> last_;  // the last piece, while the pipe is full
  std::function<void()> room_hook_;
  std::function<void()> close_hook_;
};

// Starts `request` on the engine of `reader`'s execution context: its
// head, then its body's pieces, then End or Error flow into the pipe read
// on `reader`. A request that cannot be sent gives one Error. Streamed
// requests send TCP keep-alive probes.
std::shared_ptr<BodyPipe> start_transfer(backend::Request request, const boost::asio::any_io_executor& reader);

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
// The rest of a refused reply's body as raw bytes, at most
// backend::kRefusedBodyBytes (all its error text uses); a read failure
// counts as an empty body.
boost::asio::awaitable<std::string> read_rest(BodyPipe& pipe);

// Closes the pipe when the reading task leaves its scope, however it leaves.
struct PipeCloser {
  std::shared_ptr<BodyPipe> pipe;
  ~PipeCloser() {
    if (pipe) pipe->close();
  }
};

}  // namespace kiru::chat
