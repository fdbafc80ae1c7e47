// The listening session's per-event work, without a network: a server event
// handled into the record and its UI events, the instructions over a large
// document block, and one 4,096-sample chunk through a session's capture
// sink into the outgoing queue (measured, encoded, queued), one
// question-detection answer delta into a long listen request, and the
// explicit answers: the end of a response, an idle scheduling step, a
// dispatch, the requests list and a full store's memory; the shell's share
// of an answer update on its way to a page. Then the same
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

#include "core/logging/log.h"
#include "listening/answering/answer_scheduler.h"
#include "listening/answering/end_of_turn.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/requests.h"
#include "listening/instructions.h"
#include "listening/server_events.h"
#include "listening/transport/outgoing_queue.h"
#include "listening/transport/realtime_endpoint.h"
#include "listening/transport/websocket_link.h"
#include "shell/event_message.h"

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

namespace {

// What a window receives: every payload serialised as the host does, a
// payload already written as text as it is.
kiru::commands::EventEmitter serialising_emitter(std::size_t& bytes) {
  return kiru::commands::EventEmitter(
      [&bytes](std::string_view, const kiru::Json& payload) {
        bytes += payload.dump(-1, ' ', false, kiru::Json::error_handler_t::replace).size();
      },
      [&bytes](std::string_view, kiru::commands::EventText payload) { bytes += payload.json.size(); });
}

}  // namespace

// One answer_delta line of question detection near the end of a long answer:
// read from the stream, appended to the generating request (which re-reads
// the whole answer) and the request sent as its update event to an emitter
// that takes text, as the app's does. The answer is reset to 23,000
// characters every 100 deltas so it stays near the 24,000-unit limit.
void answer_delta_near_the_limit(benchmark::State& state) {
  RequestStore store;
  ListenRequest* request = make_new_task_request(store, "\u2026", "turn");
  mark_request_generating(store, request->id, "g");
  const std::string base(23'000, 'a');
  const std::string line = nlohmann::json{{"type", "answer_delta"}, {"delta", "word word "}}.dump();
  const std::string data = "data: " + line + "\n";
  std::size_t bytes = 0;
  const auto emit = serialising_emitter(bytes);
  int n = 0;
  std::optional<TurnStreamReader> reader;
  for (auto _ : state) {
    if (n++ % 100 == 0) {
      request->answer_buffer = base;
      reader.emplace([&](std::string_view delta) -> std::optional<TurnFailure> {
        ListenRequest* r = append_answer_fragment(store, delta);
        emit_request_updated(emit, *r);
        return std::nullopt;
      });
    }
    benchmark::DoNotOptimize(reader->feed(data));
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(answer_delta_near_the_limit);

// The shell's share of one such update: the request near the limit to the
// script that hands it to a page (the bridge's message, then the message as
// a string literal), from its written text as the app sends it, and from its
// value as an event built as a document goes.
void answer_update_to_page_script(benchmark::State& state) {
  ListenRequest request{.id = "r", .task_id = "r", .question = "\u2026", .answer = std::string(23'990, 'a')};
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes += kiru::shell::dispatch_script(kiru::shell::event_message(kRequestUpdatedEvent, request_text(request), std::nullopt)).size();
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(answer_update_to_page_script);

void answer_update_to_page_script_as_value(benchmark::State& state) {
  ListenRequest request{.id = "r", .task_id = "r", .question = "\u2026", .answer = std::string(23'990, 'a')};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const kiru::Json payload = request_json(request);
    bytes += kiru::shell::dispatch_script(
                 kiru::shell::event_message(kRequestUpdatedEvent, kiru::commands::answer_text(payload), std::nullopt))
                 .size();
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(answer_update_to_page_script_as_value);

namespace {

std::string follow_up_block() {
  return "\n<kiru_followups>[{\"label\":\"Why\",\"instruction\":\"Explain why\"},{\"label\":\"How\",\"instruction\":\"Show how\"}]"
         "</kiru_followups>";
}

// The end of an explicit answer near the answer limit: response.done
// (completed) to "realtime:answer-end" - the final parse of the follow-up
// block, the request's update, the end event and the scheduling step.
void response_done_to_answer_end(benchmark::State& state) {
  Live live;
  std::size_t bytes = 0;
  ServerEventContext context{live.session, live.queue, "", serialising_emitter(bytes)};
  const std::string done = nlohmann::json{{"type", "response.done"},
                                          {"response", {{"id", "resp-1"}, {"status", "completed"}, {"usage", {{"total_tokens", 1}}}}}}
                               .dump();
  // The log lines of every end would measure the console.
  auto logger = kiru::log::target("app_lib::realtime");
  const auto level = logger->level();
  logger->set_level(spdlog::level::warn);
  const std::string buffer = std::string(23'800, 'a') + follow_up_block();
  for (auto _ : state) {
    state.PauseTiming();
    (void)live.session->with([&](SessionRecord& r) {
      auto& store = r.request_store;
      store = RequestStore{};
      ListenRequest* request = make_new_task_request(store, "What is the plan?", "turn");
      mark_request_generating(store, request->id, "g");
      store.active_response_id = "resp-1";
      r.reservation_id = "r1";  // counted, reported to no one
      request->answer_buffer = buffer;
      request->answer = buffer.substr(0, 23'800);
      r.answer_streaming = true;
      r.answer_text = request->answer;
    });
    state.ResumeTiming();
    handle_server_event(context, done);
  }
  logger->set_level(level);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(response_done_to_answer_end);

// A session holding 200 answered requests and nothing promoted: the step the
// scheduler task runs every period.
void scheduler_tick_idle_200(benchmark::State& state) {
  SessionRecord r;
  r.is_active = true;
  r.sender = std::make_shared<OutgoingQueue>();
  for (std::size_t i = 0; i < kMaxListenRequests; ++i) {
    ListenRequest* request = make_new_task_request(r.request_store, "q", "t");
    request->status = ListenRequestStatus::Answered;
    request->answer = std::string(2'000, 'a');
  }
  const RealtimeOptions options;
  std::size_t bytes = 0;
  const auto emit = serialising_emitter(bytes);
  const auto now = std::chrono::steady_clock::now();
  for (auto _ : state) scheduler_tick(r, emit, options, now);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(scheduler_tick_idle_200);

// One dispatch whose session instructions hold 30,000 characters: the
// response.create built, serialised and queued, the request marked.
void dispatch_with_long_instructions(benchmark::State& state) {
  SessionRecord r;
  r.is_active = true;
  r.sender = std::make_shared<OutgoingQueue>();
  r.instructions = std::string(30'000, 'i');
  r.context_json = R"({"language":"fr"})";
  ListenRequest* request = make_new_task_request(r.request_store, "What is the plan?", std::string(6'000, 't'));
  const std::string id = request->id;
  const RealtimeOptions options;
  std::size_t sent = 0;
  for (auto _ : state) {
    r.request_store.generating_request_id.reset();
    r.response_pending = false;
    r.request_store.promoted_request_id = id;
    benchmark::DoNotOptimize(dispatch_listen_request(r, id, options, std::chrono::steady_clock::now()));
    while (auto message = r.sender->try_pop()) sent = std::get<OutgoingText>(*message).text.size();
  }
  state.counters["message_bytes"] = static_cast<double>(sent);
}
BENCHMARK(dispatch_with_long_instructions);

// "realtime:requests" over a store of 200 requests with 2,000-character
// answers: the list built and serialised; the payload's size is reported.
void requests_event_200(benchmark::State& state) {
  RequestStore store;
  for (std::size_t i = 0; i < kMaxListenRequests; ++i) {
    ListenRequest* request = make_new_task_request(store, "What would you say is your biggest strength?", "t");
    request->status = ListenRequestStatus::Answered;
    request->answer = std::string(2'000, 'a');
    request->suggestions = {{"Why", "Explain why"}, {"How", "Show how"}, {"Next", "What comes next"}};
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto text = requests_json(store).dump(-1, ' ', false, kiru::Json::error_handler_t::replace);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(requests_event_200);

std::size_t held(const std::string& text) { return text.capacity() + 1; }

// The memory a full store holds at the answer limits: 200 requests with
// 24,000-character answers and their raw buffers, 6,000-character recent
// transcripts, follow-ups carrying 16,000 characters of their parent and
// three suggestions of the longest kind. Reported, not timed.
void full_store_memory(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RequestStore store;
    store.requests.reserve(kMaxListenRequests);
    for (std::size_t i = 0; i < kMaxListenRequests; ++i) {
      ListenRequest* request = make_new_task_request(store, std::string(1'000, 'q'), std::string(6'000, 't'));
      request->answer = std::string(24'000, 'a');
      request->answer_buffer = request->answer + follow_up_block();
      request->follow_up = nlohmann::json{{"parent_answer", std::string(16'000, 'p')}, {"parent_task", std::string(1'000, 'q')}};
      for (int s = 0; s < 3; ++s) request->suggestions.push_back({std::string(80, 'l'), std::string(1'000, 'i')});
    }
    bytes = sizeof(RequestStore) + store.requests.capacity() * sizeof(ListenRequest);
    for (const auto& r : store.requests) {
      bytes += held(r.id) + held(r.task_id) + held(r.question) + held(r.answer) + held(r.answer_buffer) + held(r.recent_transcript);
      bytes += r.suggestions.capacity() * sizeof(Suggestion);
      for (const auto& s : r.suggestions) bytes += held(s.label) + held(s.instruction);
      if (r.follow_up) bytes += held((*r.follow_up)["parent_answer"].get_ref<const std::string&>()) +
                                held((*r.follow_up)["parent_task"].get_ref<const std::string&>()) + 256;
    }
    state.ResumeTiming();
  }
  state.counters["store_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(full_store_memory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
