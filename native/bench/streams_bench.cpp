// What open streams cost: 100 concurrent streamed requests whose server sent
// its head and then stalls, run as the app runs them (the runtime's io
// workers and blocking pool, the body pipe). Prints the process's threads
// and resident memory before and while they are open, and the round trip
// of a short request meanwhile. Prints figures only.
//
// The server is a child process of its own, so its sockets and memory are
// not counted: it answers "/quick" at once and holds every other request
// open after its head.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/runtime.h"
#include "net/body_pipe.h"
#include "net/http_client.h"

namespace {

namespace asio = boost::asio;
using namespace kiru;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 100;

// The child: accepts for ever; each connection gets its head and is kept.
[[noreturn]] void serve(int listener) {
  std::vector<int> held;
  for (;;) {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(c, buffer, sizeof buffer);
    const std::string request = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    if (request.find(" /quick ") != std::string::npos) {
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
      continue;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    (void)!::write(c, head.data(), head.size());
    held.push_back(c);
  }
}

int threads_now() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Streams {
  std::mutex mutex;
  std::vector<std::shared_ptr<chat::BodyPipe>> pipes;
  std::atomic<int> heads{0};
  std::atomic<int> ended{0};
};

void open_streams(Runtime& runtime, Streams& streams, const std::string& url, int count) {
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(
        runtime.io(),
        [&streams, url]() -> asio::awaitable<void> {
          backend::Request request;
          request.method = "POST";
          request.url = url + "/stream";
          request.body = "{}";
          auto pipe = chat::start_transfer(std::move(request), co_await asio::this_coro::executor);
          {
            std::lock_guard lock(streams.mutex);
            streams.pipes.push_back(pipe);
          }
          chat::PipeCloser closer{pipe};
          if (co_await chat::await_head(*pipe)) ++streams.heads;
          (void)co_await pipe->next(std::nullopt);  // stalls until the pipe is closed
          ++streams.ended;
        },
        asio::detached);
  }
}

bool wait_for(const std::atomic<int>& counter, int value) {
  const auto cap = Clock::now() + std::chrono::seconds(60);
  while (counter.load() < value && Clock::now() < cap) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return counter.load() >= value;
}

double quick_round_trip_ms(Runtime& runtime, const std::string& url) {
  std::promise<bool> done;
  const auto start = Clock::now();
  asio::co_spawn(
      runtime.io(),
      [&]() -> asio::awaitable<void> {
        backend::Request request;
        request.url = url + "/quick";
        auto reply = co_await backend::async_send(std::move(request), asio::use_awaitable);
        done.set_value(reply.ok() && reply->body == "ok");
      },
      asio::detached);
  const bool ok = done.get_future().get();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return ok ? ms : -1;
}

}  // namespace

int main() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  const pid_t server = ::fork();
  if (server == 0) serve(listener);
  ::close(listener);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  {
    Runtime runtime;  // the app's: 2 io workers, 4 blocking threads
    // Warm up: the engine, libcurl and one stream opened and closed.
    {
      Streams warm;
      open_streams(runtime, warm, url, 1);
      wait_for(warm.heads, 1);
      for (auto& pipe : warm.pipes) pipe->close();
      wait_for(warm.ended, 1);
      (void)quick_round_trip_ms(runtime, url);
    }
    const int threads_before = threads_now();
    const long rss_before = rss_kib();
    const double quick_idle = quick_round_trip_ms(runtime, url);

    Streams streams;
    open_streams(runtime, streams, url, kStreams);
    const bool all_open = wait_for(streams.heads, kStreams);
    const int threads_open = threads_now();
    const long rss_open = rss_kib();
    const double quick_busy = quick_round_trip_ms(runtime, url);

    std::printf("streams open: %d of %d%s\n", streams.heads.load(), kStreams, all_open ? "" : " (not all opened)");
    std::printf("threads: %d before, %d with the streams open (%+d; goal +0)\n", threads_before, threads_open,
                threads_open - threads_before);
    std::printf("resident memory: %ld KiB before, %ld KiB open: %.1f KiB per stream (goal < 1024 KiB)\n", rss_before,
                rss_open,
                static_cast<double>(rss_open - rss_before) / kStreams);
    std::printf("short request round trip: %.2f ms idle, %.2f ms beside the open streams\n", quick_idle, quick_busy);

    const auto closing = Clock::now();
    {
      std::lock_guard lock(streams.mutex);
      for (auto& pipe : streams.pipes) pipe->close();
    }
    const bool all_ended = wait_for(streams.ended, kStreams);
    std::printf("closing all: %.2f ms%s\n", std::chrono::duration<double, std::milli>(Clock::now() - closing).count(),
                all_ended ? "" : " (not all ended)");
    runtime.shutdown();
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return 0;
}
