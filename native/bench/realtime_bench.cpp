// The listening session's per-event work, without a network: a server event
// handled into the record and its UI events, the instructions over a large
// document block, and one 4,096-sample chunk through a session's capture
// sink into the outgoing queue (measured, encoded, queued), and one
// question-detection answer delta into a long listen request. Then the same
// chunk over a real link to the loopback realtime server (CPU and latency),
// and the memory the per-item maps of a session take.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "fake_realtime_server.h"

#include "listening/answering/end_of_turn.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/requests.h"
#include "listening/instructions.h"
#include "listening/server_events.h"
#include "listening/transport/outgoing_queue.h"
#include "listening/transport/realtime_endpoint.h"
#include "listening/transport/websocket_link.h"

namespace {

using namespace kiru::realtime;

struct Live {
  std::shared_ptr<SharedSession> session = std::make_shared<SharedSession>();
  std::shared_ptr<OutgoingQueue> queue = std::make_shared<OutgoingQueue>();
  Live() {
    (void)session->with([&](SessionRecord& r) {
      r.is_active = true;
      r.sender = queue;
    });
  }
};

void transcription_delta(benchmark::State& state) {
  Live live;
  ServerEventContext context{live.session, live.queue, "", [](std::string_view, const kiru::Json&) {}};
  const std::string frame = nlohmann::json{{"type", "conversation.item.input_audio_transcription.delta"},
                                           {"item_id", "item-1"},
                                           {"content_index", 0},
                                           {"delta", "so what would you say"}}
                                .dump();
  for (auto _ : state) handle_server_event(context, frame);
}
BENCHMARK(transcription_delta);

void transcription_completed(benchmark::State& state) {
  Live live;
  ServerEventContext context{live.session, live.queue, "", [](std::string_view, const kiru::Json&) {}};
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string frame = nlohmann::json{{"type", "conversation.item.input_audio_transcription.completed"},
                                             {"item_id", "item-" + std::to_string(n++)},
                                             {"content_index", 0},
                                             {"transcript", "  Um, so, what   would you say is your biggest strength?  "}}
                                  .dump();
    handle_server_event(context, frame);
  }
}
BENCHMARK(transcription_completed);

void instructions_with_documents(benchmark::State& state) {
  ListenContext context;
  context.mode = "interview";
  context.description = "Senior engineer interview";
  const std::string documents(30'000, 'd');
  for (auto _ : state) benchmark::DoNotOptimize(build_listen_instructions(context, documents));
}
BENCHMARK(instructions_with_documents);

void chunk_through_sink(benchmark::State& state) {
  Live live;
  SessionAudioSink sink(live.session, live.queue, CaptureKind::Microphone, [](std::string_view, const kiru::Json&) {});
  std::vector<std::uint8_t> chunk(4096 * 2);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sink.frame(chunk));
    while (live.queue->try_pop()) {
    }
  }
}
BENCHMARK(chunk_through_sink);

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// A 4,096-sample chunk handed to a session's sink on this thread (foreign
// to the runtime, as a capture thread is) until the loopback realtime
// server has read its whole frame. Time is the chunk's latency (p50/p99 as
// counters); cpu_us is what the chunk cost this thread and the link's
// runtime thread, the server's own work left out. Goals: 50 us CPU, p99 2 ms.
void chunk_to_the_fake(benchmark::State& state) {
  kiru::testing::FakeRealtimeServer server;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runtime([&] { io.run(); });
  clockid_t runtime_clock{};
  pthread_getcpuclockid(runtime.native_handle(), &runtime_clock);
  auto finish = [&] {
    work.reset();
    io.stop();
    runtime.join();
  };
  Live live;
  auto endpoint = endpoint_for_origin(server.origin());
  auto connected = boost::asio::co_spawn(io, connect_realtime(io.get_executor(), *endpoint, "bench", RealtimeOptions{}),
                                         boost::asio::use_future)
                       .get();
  auto* link = std::get_if<std::shared_ptr<RealtimeLink>>(&connected);
  if (!link) {
    state.SkipWithError("no connection to the fake server");
    return finish();
  }
  (*link)->run(live.queue, LinkHandlers{[](std::string_view) {}, [] { return true; }, [](std::string_view) {}});
  SessionAudioSink sink(live.session, live.queue, CaptureKind::Microphone, [](std::string_view, const kiru::Json&) {});
  std::vector<std::uint8_t> chunk(4096 * 2);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 31);

  using Frame = kiru::testing::FakeRealtimeServer::Frame;
  std::vector<double> latencies;
  double feeder_cpu = 0;
  std::size_t next_frame = 0;
  const double runtime_cpu_before = cpu_seconds(runtime_clock);
  for (auto _ : state) {
    const auto sent = std::chrono::steady_clock::now();
    const double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    benchmark::DoNotOptimize(sink.frame(chunk));
    feeder_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
    std::optional<Frame> frame;
    const bool arrived = server.wait_until(
        [&] {
          // Heartbeat pings may come between the chunks.
          while ((frame = server.frame_at(0, next_frame))) {
            ++next_frame;
            if (frame->opcode == kiru::testing::FakeRealtimeServer::Opcode::Text) return true;
          }
          return false;
        },
        std::chrono::seconds(10));
    if (!arrived) {
      state.SkipWithError("a chunk never reached the fake server");
      break;
    }
    const double latency = std::chrono::duration<double>(frame->at - sent).count();
    state.SetIterationTime(latency);
    latencies.push_back(latency);
  }
  const double runtime_cpu = cpu_seconds(runtime_clock) - runtime_cpu_before;
  const auto n = static_cast<double>(std::max<std::size_t>(latencies.size(), 1));
  state.counters["cpu_us"] = (feeder_cpu + runtime_cpu) / n * 1e6;
  state.counters["p50_ms"] = percentile(latencies, 0.50) * 1e3;
  state.counters["p99_ms"] = percentile(latencies, 0.99) * 1e3;
  finish();
}
BENCHMARK(chunk_to_the_fake)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

std::size_t heap_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// `item_order` and `final_items` keep one entry per transcription item for
// the whole session (the rest of the record is bounded). 100,000 completed
// items with ids shaped like the provider's ("item_" and 22 characters),
// measured as the allocator's bytes in use after a warm-up that fills the
// bounded parts. Per session-hour at a busy one item every 2 s (1,800).
// Goal: 200 B per item.
void item_memory(benchmark::State& state) {
  constexpr std::size_t kWarmUp = 1'000, kItems = 100'000, kItemsPerHour = 1'800;
  double per_item = 0;
  for (auto _ : state) {
    Live live;
    ServerEventContext context{live.session, live.queue, "", [](std::string_view, const kiru::Json&) {}};
    auto complete = [&](std::size_t n) {
      std::string id = "item_" + std::to_string(n);
      id.insert(5, 27 - id.size(), 'C');
      handle_server_event(context, nlohmann::json{{"type", "conversation.item.input_audio_transcription.completed"},
                                                  {"item_id", id},
                                                  {"content_index", 0},
                                                  {"transcript", "And what did you learn from it?"}}
                                       .dump());
    };
    for (std::size_t n = 0; n < kWarmUp; ++n) complete(n);
    const std::size_t before = heap_in_use();
    for (std::size_t n = kWarmUp; n < kWarmUp + kItems; ++n) complete(n);
    const std::size_t after = heap_in_use();
    per_item = static_cast<double>(after - before) / kItems;
    const auto entries = *live.session->with([](SessionRecord& r) { return r.item_order.size() + r.final_items.size(); });
    benchmark::DoNotOptimize(entries);
  }
  state.counters["bytes_per_item"] = per_item;
  state.counters["kib_per_session_hour"] = per_item * kItemsPerHour / 1024;
}
BENCHMARK(item_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// One answer_delta line of question detection near the end of a long answer:
// read from the stream, appended to the generating request (which re-reads
// the whole answer) and the request serialised as its update event. The
// answer is reset to 23,000 characters every 100 deltas so it stays near
// the 24,000-unit limit.
void answer_delta_near_the_limit(benchmark::State& state) {
  RequestStore store;
  ListenRequest* request = make_new_task_request(store, "\u2026", "turn");
  mark_request_generating(store, request->id, "g");
  const std::string base(23'000, 'a');
  const std::string line = nlohmann::json{{"type", "answer_delta"}, {"delta", "word word "}}.dump();
  const std::string data = "data: " + line + "\n";
  std::size_t bytes = 0;
  int n = 0;
  std::optional<TurnStreamReader> reader;
  for (auto _ : state) {
    if (n++ % 100 == 0) {
      request->answer_buffer = base;
      reader.emplace([&](std::string_view delta) -> std::optional<TurnFailure> {
        ListenRequest* r = append_answer_fragment(store, delta);
        bytes += request_json(*r).dump().size();
        return std::nullopt;
      });
    }
    benchmark::DoNotOptimize(reader->feed(data));
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(answer_delta_near_the_limit);

BENCHMARK_MAIN();
