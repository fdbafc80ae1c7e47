// The listening session's per-event work, without a network: a server event
// handled into the record and its UI events, the instructions over a large
// document block, and one 4,096-sample chunk through a session's capture
// sink into the outgoing queue (measured, encoded, queued).

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "listening/audio/session_audio_sink.h"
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

BENCHMARK_MAIN();
