#pragma once
// Runs a short blocking call on the blocking pool and resumes the awaiting
// task on its own executor, so the call never holds an io worker.
// (co_await post(pool, use_awaitable) would not do: the task resumes on its
// own executor, and the call would run there.) An exception of the call is
// rethrown in the task.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiru {

template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(boost::asio::any_io_executor pool, Work work) {
  using T = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<T>, "run_blocking needs a call that answers a value");
  std::optional<T> value =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
          [pool](auto handler, Work work) {
            auto back = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            boost::asio::post(pool, [handler = std::move(handler), work = std::move(work), back = std::move(back)]() mutable {
              std::exception_ptr failure;
              std::optional<T> value;
              try {
                value.emplace(work());
              } catch (...) {
                failure = std::current_exception();
              }
              auto ex = back.get_executor();
              boost::asio::post(ex, [handler = std::move(handler), failure, value = std::move(value),
                                     back = std::move(back)]() mutable { std::move(handler)(failure, std::move(value)); });
            });
          },
          boost::asio::use_awaitable, std::move(work));
  co_return std::move(*value);
}

}  // namespace kiru
