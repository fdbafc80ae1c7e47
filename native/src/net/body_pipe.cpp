#include "net/body_pipe.h"

#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiru::chat {

namespace asio = boost::asio;

BodyPipe::BodyPipe(const asio::any_io_executor& reader, std::size_t capacity) : channel_(reader, capacity) {}

bool BodyPipe::push(BodyPiece piece) {
  // try_send leaves the piece untouched when it cannot take it.
  while (!reader_gone()) {
    if (channel_.try_send(boost::system::error_code{}, std::move(piece))) return true;
    if (!channel_.is_open()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // full: the reader is behind
  }
  return false;
}

asio::awaitable<std::optional<BodyPiece>> BodyPipe::next(std::optional<std::chrono::milliseconds> limit) {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  if (!limit) {
    auto [ec, piece] = co_await channel_.async_receive(token);
    if (ec) co_return BodyPiece{BodyPiece::Kind::Error, ec.message()};
    co_return std::move(piece);
  }
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, *limit);
  auto outcome = co_await (channel_.async_receive(token) || timer.async_wait(token));
  if (outcome.index() == 1) co_return std::nullopt;
  auto [ec, piece] = std::move(std::get<0>(outcome));
  if (ec) co_return BodyPiece{BodyPiece::Kind::Error, ec.message()};
  co_return std::move(piece);
}

std::shared_ptr<BodyPipe> start_transfer(backend::Request request, const asio::any_io_executor& blocking,
                                         const asio::any_io_executor& reader) {
  auto pipe = std::make_shared<BodyPipe>(reader);
  asio::post(blocking, [pipe, request = std::move(request)] {
    backend::StreamHandlers handlers;
    handlers.on_headers = [&](const backend::ResponseHead& head) {
      BodyPiece piece{BodyPiece::Kind::Head};
      piece.head = head;
      return pipe->push(std::move(piece));
    };
    handlers.on_chunk = [&](std::string_view bytes) {
      return pipe->push(BodyPiece{BodyPiece::Kind::Bytes, std::string(bytes)});
    };
    auto failure = backend::stream(request, handlers, &pipe->gone_flag());
    if (failure) {
      BodyPiece piece{BodyPiece::Kind::Error, std::move(failure->message), failure->timed_out};
      piece.while_connecting = failure->while_connecting;
      pipe->push(std::move(piece));
    } else
      pipe->push(BodyPiece{BodyPiece::Kind::End});
  });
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
    if (piece->kind == BodyPiece::Kind::Bytes) body += piece->text;
    else if (piece->kind == BodyPiece::Kind::End) co_return body;
    else co_return std::string();
  }
}

void BodyPipe::close() {
  gone_.store(true, std::memory_order_release);
  channel_.close();
}

}  // namespace kiru::chat
