// The listening session's per-event work, without a network: a server event
// handled into the record and its UI events, the instructions over a large
// document block, and one 4,096-sample chunk through a session's capture
// sink into the outgoing queue (measured, encoded, queued), and one
// question-detection answer delta into a long listen request.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "listening/answering/end_of_turn.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/requests.h"
#include "listening/instructions.h"
#include "listening/server_events.h"
#include "listening/transport/outgoing_queue.h"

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
