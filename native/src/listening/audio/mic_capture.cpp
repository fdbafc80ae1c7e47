/*
 * Carries microphone samples from the audio callback to the sink through a shared MicPipe.
 * start_mic_capture() checks the device and its format, then detaches a thread running
 * capture_thread(), which opens the stream. From then on the callback cuts chunks and offers them
 * to the ring, while the thread takes them out, turns them into bytes and obeys the sink's answer.
 * Stream errors travel the same way as a flag that the thread polls, so the sink is called from
 * the capture thread alone.
 */
#include "listening/audio/mic_capture.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/logging/log.h"

namespace kiru::realtime {
namespace {

auto logger() { return log::target("app_lib::realtime"); }

// What the audio callback shares with the capture thread; the callbacks
// hold it as long as the stream exists.
struct MicPipe {
  MicPipe(const MicSignalShape& shape, std::size_t queue_chunks)
      : chunker(shape), ring(queue_chunks, chunker.chunk_length()) {}
  // Declared before the ring because members are built in this order, and the ring sizes its slots
  // from chunker.chunk_length().
  MicChunker chunker;
  ChunkRing ring;
  std::atomic<bool> failed{false};
  std::mutex error_lock;  // only ever try-locked
};

void capture_thread(std::shared_ptr<AudioFrameSink> sink, MicCaptureOptions options, MicSource source,
                    platform::AudioInputDevice device, platform::AudioInputConfig config) {
  // Built first, so destroyed last: every return below reaches ended(), and only after the stream
  // is gone.
  SinkEndedOnExit guard{sink};
  MicSignalShape shape{config.channels, config.sample_rate, source.chunk_samples, source.target_rate};
  auto pipe = std::make_shared<MicPipe>(shape, source.queue_chunks);

  auto on_samples = [pipe](std::span<const float> samples) {
    pipe->chunker.push(samples, [&](std::span<const std::int16_t> chunk) { pipe->ring.offer(chunk); });
  };
  auto on_error = [pipe](std::string_view message) {
    // The error callback must not wait. If another call holds the lock, this message is dropped,
    // and the holder sets the failed flag itself.
    std::unique_lock lock(pipe->error_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    logger()->error("portaudio: erreur du flux micro: {}", message);
    pipe->failed.store(true);
  };

  std::unique_ptr<platform::AudioInputStream> stream;
  {
    auto built = source.input->build_input_stream(device, config, on_samples, on_error);
    if (!built) {
      logger()->error("portaudio: échec de création du flux micro: {}", built.error());
      sink->failed();
      return;
    }
    stream = std::move(built.value());
  }
  if (auto started = stream->start(); !started) {
    logger()->error("portaudio: échec du démarrage du flux micro: {}", started.error());
    stream.reset();
    sink->failed();
    return;
  }

  const auto start = std::chrono::steady_clock::now();
  bool received = false, warned = false;
  std::vector<std::int16_t> chunk;
  std::vector<std::uint8_t> bytes;
  // An error can arrive between start() and this point; testing here reports it without first
  // waiting for a chunk.
  if (pipe->failed.load()) {
    sink->failed();
  } else {
    for (;;) {
      SinkAnswer answer;
      if (pipe->ring.take(chunk, options.idle_wait)) {
        bytes.resize(chunk.size() * 2);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          // The unsigned cast keeps the bit pattern, so the low byte can be written first: -2
          // becomes 0xFFFE and goes out as FE FF.
          auto u = static_cast<std::uint16_t>(chunk[i]);
          bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
          bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
        answer = sink->frame(bytes);
        if (answer == SinkAnswer::Continue) received = true;
      } else {
        answer = sink->idle();
        // The time is looked at only after an empty wait, so the report comes at the first idle
        // return past the limit, and once only. A single accepted chunk rules it out for good.
        if (answer == SinkAnswer::Continue && !received && !warned &&
            std::chrono::steady_clock::now() - start > options.no_signal_after) {
          sink->no_signal();  // the sink logs the warning
          warned = true;
        }
      }
      if (answer == SinkAnswer::Stop) break;
      // Tested after each answer, so a broken stream is noticed after at most one more idle_wait.
      // A Stop from the sink comes first and ends the loop without failed().
      if (pipe->failed.load()) {
        sink->failed();
        break;
      }
    }
  }
  logger()->info("portaudio: boucle de capture micro terminée");
  stream.reset();
}

}  // namespace

Result<void> start_mic_capture(std::shared_ptr<AudioFrameSink> sink, const MicCaptureOptions& options,
                               const MicSource& source) {
  if (!source.input) return error(std::string(kNoInputDevice));
  auto device = source.input->default_input_device();
  if (!device) return error(std::string(kNoInputDevice));
  auto config = source.input->default_input_config(*device);
  if (!config) return error(fmt::format(fmt::runtime(kMicConfigUnreadable), config.error()));
  // The callback receives 32-bit floats, so another sample format cannot be fed to the chunker.
  if (config->format != platform::SampleFormat::F32)
    return error(fmt::format(fmt::runtime(kMicFormatUnsupported), platform::sample_format_name(config->format)));
  // A device without channels or rate would divide by zero below.
  if (config->channels == 0 || config->sample_rate == 0)
    return error(fmt::format(fmt::runtime(kMicConfigUnreadable), "configuration vide"));
  if (source.chunk_samples == 0 || source.target_rate == 0 || source.queue_chunks == 0)
    return error(fmt::format(fmt::runtime(kMicConfigUnreadable), "découpage invalide"));
  try {
    // The thread gets its own copies because it outlives this call. Errors returned from this
    // function come before capture_thread() runs, so the sink then receives no call, not even
    // ended().
    std::thread thread(capture_thread, std::move(sink), options, source, std::move(*device), *config);
    pthread_setname_np(thread.native_handle(), "mic-capture");
    thread.detach();
  } catch (const std::system_error& e) {
    return error(fmt::format(fmt::runtime(kMicThreadFailed), e.what()));
  }
  return {};
}

}  // namespace kiru::realtime
