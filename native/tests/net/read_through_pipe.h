#pragma once
// Runs a reading task against one transfer as production does: the request
// on the engine of a loop of the test's own pushing into a BodyPipe, the
// task on that loop, which runs until the task is over and the transfer
// has let go of the loop. The pipe is closed when the task ends.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "net/body_pipe.h"
#include "net/http_client.h"

namespace kiru::testing {

// `read` is called with the pipe and returns an awaitable of the answer.
template <class Read>
auto read_through_pipe(backend::Request request, Read read) {
  using Answer = typename decltype(read(std::declval<chat::BodyPipe&>()))::value_type;
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::optional<Answer> answer;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto pipe = chat::start_transfer(std::move(request), io.get_executor());
        chat::PipeCloser closer{pipe};
        answer.emplace(co_await read(*pipe));
      },
      [&](std::exception_ptr) { guard.reset(); });
  io.run();
  return std::move(answer).value();
}

}  // namespace kiru::testing
