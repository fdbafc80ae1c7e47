// The native cost of a streamed chat answer: a 2,000-chunk answer from the
// fake backend through stream_chat, from the socket to the emitted window
// events, and the latency of the first chunk. Prints figures only.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "ai/chat/chat_commands.h"
#include "ai/chat/chat_stream.h"
#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "core/logging/log.h"

namespace {

using namespace kiru;
using Clock = std::chrono::steady_clock;

// Sends a chat request through the command dispatcher to a local fake backend and times the events
// that come out. The backend and its canned answer are set up once in main, and run_once then
// builds a new registry, I/O loop and pool for each run. An event sink counts chunk events and
// notes when the first arrives, while the responder marks the end of the answer. The main thread
// drives the I/O loop until that mark is set, and main prints the run in the middle by wall time
// per chunk.
constinit const auto kTable = commands::make_table_from(chat::chat_commands());
constexpr int kChunks = 2000;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Run {
  double wall_per_chunk_us;
  double cpu_per_chunk_us;
  double first_chunk_ms;
  int chunks;
};

Run run_once(testing::FakeBackend& backend) {
  StateRegistry registry;
  boost::asio::io_context io;
  boost::asio::thread_pool pool(2);
  std::atomic<int> chunks{0};
  std::optional<Clock::time_point> first;
  // fetch_add returns the count before the addition, so only the first chunk finds 0 and records
  // its time. Other events pass uncounted.
  const commands::EventEmitter count_chunks = [&](std::string_view event, const kiru::Json&) {
    if (event == chat::kChunkEvent && chunks.fetch_add(1) == 0) first = Clock::now();
  };
  // The general emitter and the one made for a named window are the same counter, so a chunk is
  // seen whichever way it is sent.
  registry.manage(std::make_shared<commands::EventSink>(
      commands::EventSink{count_chunks, [&](std::string_view) { return count_chunks; }}));
  bool answered = false;
  // An error also sets the flag, so a failed request ends the wait below instead of hanging it.
  kiru::commands::Responder reply([&](Result<kiru::Json> r) {
    answered = true;
    if (!r) std::fprintf(stderr, "stream_chat failed: %s\n", r.error().c_str());
  });
  kiru::Json args = {{"messages", kiru::Json::array({{{"role", "user"}, {"content", "go"}}})}, {"token", "t"}};
  const double cpu0 = process_cpu_seconds();
  const auto t0 = Clock::now();
  commands::route(kTable, commands::Host{&registry, &io, nullptr, pool.get_executor()},
                  kiru::commands::Invocation{"stream_chat", std::move(args), "ask"}, std::move(reply));
  // Without the guard, a loop that ran out of work would stop, and run_one_for would then return
  // at once and spin. The 20 ms limit bounds how long a changed flag goes unnoticed.
  auto guard = boost::asio::make_work_guard(io);
  while (!answered) io.run_one_for(std::chrono::milliseconds(20));
  const auto t1 = Clock::now();
  const double cpu1 = process_cpu_seconds();
  pool.join();
  // The span starts at the first chunk, so it covers one interval fewer than there are chunks:
  // 1,999 for 2,000. The lower bound of 1 avoids dividing by zero.
  const double wall_us = std::chrono::duration<double, std::micro>(t1 - *first).count();
  return {wall_us / std::max(1, chunks.load() - 1), (cpu1 - cpu0) * 1e6 / kChunks,
          std::chrono::duration<double, std::milli>(*first - t0).count(), chunks.load()};
}

}  // namespace

int main() {
  // Raises the log threshold so that routine messages on this target do not add to the measured
  // time.
  log::target(chat::kLogTarget)->set_level(spdlog::level::warn);
  testing::FakeBackend backend;
  ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1);
  std::vector<std::string> payloads;
  for (int i = 0; i < kChunks; ++i)
    payloads.push_back(nlohmann::json({{"choices", {{{"delta", {{"content", "word " + std::to_string(i) + " "}}}}}}}).dump());
  // Ends the stream as the last of 2,001 payloads, after the 2,000 that carry words.
  payloads.push_back("[DONE]");
  // One write per event: every chunk crosses the socket on its own.
  backend.route("POST", "/api/ai/openai/stream", testing::Reply::sse(payloads));

  std::vector<Run> runs;
  for (int i = 0; i < 7; ++i) runs.push_back(run_once(backend));
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall_per_chunk_us < b.wall_per_chunk_us; });
  // Of seven sorted runs this is the fourth. All printed figures come from this one run, so CPU
  // and latency are not medians of their own.
  const Run& median = runs[runs.size() / 2];
  std::printf("stream_chat, %d-chunk answer from the fake backend (median of %zu runs)\n", median.chunks, runs.size());
  std::printf("  wall time per chunk, socket to emitted event: %.2f us\n", median.wall_per_chunk_us);
  std::printf("  process CPU per chunk (client, reader, and the fake server): %.2f us\n", median.cpu_per_chunk_us);
  std::printf("  first-chunk latency from the call: %.2f ms\n", median.first_chunk_ms);
  return 0;
}
