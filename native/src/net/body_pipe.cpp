/*
 * Bridges the transfer engine's callbacks to a coroutine that reads a response piece by piece.
 * PipeSink turns head, body and end into pieces for a bounded channel; next() takes them out, and
 * taken() then delivers a parked last piece or asks the engine to resume. A full channel holds the
 * engine back, while close() cancels the transfer. The reading functions at the end go in order:
 * the head first, then the rest of the body.
 */
#include "net/body_pipe.h"

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/transfer_engine.h"

namespace kiru::chat {

namespace asio = boost::asio;

// A channel of capacity zero takes a piece only while a reader is already waiting, so zero becomes
// one.
BodyPipe::BodyPipe(const asio::any_io_executor& reader, std::size_t capacity)
    : channel_(reader, capacity == 0 ? 1 : capacity) {}

BodyPipe::Push BodyPipe::try_push(BodyPiece& piece) {
  if (reader_gone()) return Push::Gone;
  // try_send leaves the piece untouched when it cannot take it.
  if (channel_.try_send(boost::system::error_code{}, std::move(piece))) return Push::Taken;
  if (!channel_.is_open()) return Push::Gone;
  // Full: ask for the room hook, then try once more, so a piece the reader
  // took in between is never missed.
  room_wanted_.store(true);
  // If the reader made room before the flag was set, this send succeeds; if after, taken() sees
  // the flag and calls the hook. A success here can leave the flag set, which costs one extra hook
  // call.
  if (channel_.try_send(boost::system::error_code{}, std::move(piece))) return Push::Taken;
  return channel_.is_open() ? Push::Full : Push::Gone;
}

void BodyPipe::finish(BodyPiece piece) {
  std::lock_guard lock(last_mutex_);
  if (reader_gone()) return;
  // The last piece has no retry, so a full channel parks it in last_. The lock makes the failed
  // send and the parking one step: otherwise the reader could empty the channel between them and
  // wait for an end that nobody delivers.
  if (!channel_.try_send(boost::system::error_code{}, std::move(piece))) last_.emplace(std::move(piece));
}

void BodyPipe::taken() {
  {
    std::lock_guard lock(last_mutex_);
    if (last_ && channel_.try_send(boost::system::error_code{}, std::move(*last_))) last_.reset();
  }
  // The exchange clears the request, so pieces taken while no push was refused don't call the
  // hook.
  if (room_wanted_.exchange(false) && room_hook_) room_hook_();
}

asio::awaitable<std::optional<BodyPiece>> BodyPipe::next(std::optional<std::chrono::milliseconds> limit) {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  if (!limit) {
    auto [ec, piece] = co_await channel_.async_receive(token);
    if (ec) co_return BodyPiece{BodyPiece::Kind::Error, ec.message()};
    taken();
    co_return std::move(piece);
  }
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, *limit);
  // Errors come back as values, so the first of the two to finish decides and the other is
  // cancelled. Index 1 is the timer: nullopt means only that the limit passed, never that the body
  // ended.
  auto outcome = co_await (channel_.async_receive(token) || timer.async_wait(token));
  if (outcome.index() == 1) co_return std::nullopt;
  auto [ec, piece] = std::move(std::get<0>(outcome));
  if (ec) co_return BodyPiece{BodyPiece::Kind::Error, ec.message()};
  taken();
  co_return std::move(piece);
}

void BodyPipe::close() {
  if (gone_.exchange(true, std::memory_order_acq_rel)) return;
  channel_.close();
  if (close_hook_) close_hook_();
}

namespace {

// The engine's side of one pipe.
class PipeSink final : public backend::TransferSink {
 public:
  // Weak, so the transfer doesn't keep the pipe alive; once the pipe is gone, on_head and on_body
  // answer with a refusal.
  explicit PipeSink(std::weak_ptr<BodyPipe> pipe) : pipe_(std::move(pipe)) {}

  bool on_head(const backend::ResponseHead& head) override {
    auto pipe = pipe_.lock();
    if (!pipe) return false;
    BodyPiece piece{BodyPiece::Kind::Head};
    piece.head = head;
    // The head is the first piece: the pipe has room for it.
    return pipe->try_push(piece) == BodyPipe::Push::Taken;
  }

  Take on_body(std::string_view bytes) override {
    auto pipe = pipe_.lock();
    if (!pipe) return Take::Stop;
    BodyPiece piece{BodyPiece::Kind::Bytes, std::string(bytes)};
    switch (pipe->try_push(piece)) {
      case BodyPipe::Push::Taken:
        return Take::Taken;
      case BodyPipe::Push::Full:
        // The copy made above is dropped, so the same bytes have to be offered again after the
        // room hook resumes the transfer.
        return Take::Full;
      case BodyPipe::Push::Gone:
        break;
    }
    return Take::Stop;
  }

  void on_done(std::optional<backend::TransferFailure> failure) override {
    auto pipe = pipe_.lock();
    if (!pipe) return;
    if (failure) {
      BodyPiece piece{BodyPiece::Kind::Error, std::move(failure->message), failure->timed_out};
      piece.while_connecting = failure->while_connecting;
      pipe->finish(std::move(piece));
    } else {
      pipe->finish(BodyPiece{BodyPiece::Kind::End});
    }
  }

 private:
  std::weak_ptr<BodyPipe> pipe_;
};

}  // namespace

std::shared_ptr<BodyPipe> start_transfer(backend::Request request, const asio::any_io_executor& reader) {
  auto pipe = std::make_shared<BodyPipe>(reader);
  // The hooks may only be set before the transfer can call them: they go
  // through a holder filled once the transfer exists.
  auto control = std::make_shared<std::shared_ptr<backend::TransferControl>>();
  pipe->on_room([control] {
    if (*control) (*control)->resume();
  });
  pipe->on_close([control] {
    if (*control) (*control)->cancel();
  });
  *control = backend::start_transfer_on_engine(reader, std::move(request), std::make_shared<PipeSink>(pipe),
                                               backend::TransferOptions{.keep_alive = true});
  return pipe;
}

asio::awaitable<HeadWait> wait_for_head(BodyPipe& pipe, std::optional<std::chrono::milliseconds> limit) {
  HeadWait wait;
  auto piece = co_await pipe.next(limit);
  if (!piece) {
    wait.outcome = HeadWait::Outcome::Expired;
  } else if (piece->kind == BodyPiece::Kind::Head) {
    wait.outcome = HeadWait::Outcome::Head;
    wait.head = std::move(piece->head);
  } else if (piece->kind == BodyPiece::Kind::Error) {
    wait.failure.message = std::move(piece->text);
    wait.failure.timed_out = piece->timed_out;
    wait.failure.while_connecting = piece->while_connecting;
  } else {
    wait.failure.message = "response ended before its headers";
  }
  co_return wait;
}

asio::awaitable<Result<backend::ResponseHead>> await_head(BodyPipe& pipe, std::optional<std::chrono::milliseconds> limit) {
  auto wait = co_await wait_for_head(pipe, limit);
  switch (wait.outcome) {
    case HeadWait::Outcome::Head:
      co_return std::move(wait.head);
    case HeadWait::Outcome::Expired:
      co_return error(std::string(kNoHeadInTime));
    case HeadWait::Outcome::Failed:
      break;
  }
  co_return error(std::move(wait.failure.message));
}

asio::awaitable<std::string> read_rest(BodyPipe& pipe) {
  std::string body;
  while (true) {
    auto piece = co_await pipe.next(std::nullopt);
    if (piece->kind == BodyPiece::Kind::Bytes) {
      // Takes only what still fits: with a limit of 10 and 7 bytes held, a piece of 5 adds 3 and
      // ends the read. An error piece discards what was collected.
      body.append(piece->text, 0, backend::kRefusedBodyBytes - body.size());
      if (body.size() == backend::kRefusedBodyBytes) co_return body;
    } else if (piece->kind == BodyPiece::Kind::End) co_return body;
    else co_return std::string();
  }
}

}  // namespace kiru::chat
