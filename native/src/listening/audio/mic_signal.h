#pragma once
// The microphone's signal path, from the audio layer's interleaved 32-bit
// floats to chunks of 16-bit PCM, mono, at 24,000 Hz: the channels averaged,
// blocks of ⌊rate × 4096 / 24000⌋ + 1 source samples cut, each resampled by
// linear interpolation and quantised. Everything here runs in the audio
// callback, so the chunker and the ring allocate only when they are built.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <span>
#include <vector>

namespace kiru::realtime {

inline constexpr std::uint32_t kMicChunkSamples = 4096;  // at the target rate
inline constexpr std::uint32_t kMicTargetRate = 24'000;
inline constexpr std::size_t kMicQueueChunks = 8;

struct MicSignalShape {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = kMicTargetRate;  // Hz, at least 1
  std::uint32_t chunk_samples = kMicChunkSamples;
  std::uint32_t target_rate = kMicTargetRate;

  // Source samples taken for one chunk: ⌊rate × chunk / target⌋ + 1.
  std::size_t source_block() const;
  // Samples of one chunk: max(round(block / (rate / target)), 1).
  std::size_t chunk_length() const;
};

// Clamped to [-1, 1] (NaN is silence), scaled by 32,768 below zero and by
// 32,767 above, rounded half away from zero.
std::int16_t quantise_sample(double value);

// Linear interpolation of `block` from `ratio` (source rate / target rate)
// into `out` (its size is the chunk's length), quantised.
void resample_block(std::span<const float> block, double ratio, std::span<std::int16_t> out);

class MicChunker {
 public:
  explicit MicChunker(const MicSignalShape& shape);

  // Takes one callback's samples (a trailing part frame is ignored); each
  // finished chunk goes to `emit` as a span valid during the call.
  template <class Emit>
  void push(std::span<const float> interleaved, Emit&& emit) {
    const std::size_t channels = channels_;
    const std::size_t frames = interleaved.size() / channels;
    const float divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
      float value;
      if (channels == 1) {
        value = interleaved[f];
      } else {
        float sum = -0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
        value = sum / divisor;
      }
      pending_[filled_++] = value;
      if (filled_ == pending_.size()) {
        resample_block(pending_, ratio_, chunk_);
        filled_ = 0;
        emit(std::span<const std::int16_t>(chunk_));
      }
    }
  }

  std::size_t chunk_length() const { return chunk_.size(); }

 private:
  std::size_t channels_;
  double ratio_;
  std::vector<float> pending_;
  std::size_t filled_ = 0;
  std::vector<std::int16_t> chunk_;
};

// A single-producer, single-consumer queue of up to `capacity` chunks in
// slots allocated up front. `offer` never waits: a full queue drops the
// chunk. `take` waits up to a deadline on a counting semaphore.
class ChunkRing {
 public:
  ChunkRing(std::size_t capacity, std::size_t chunk_length);

  // Producer side (the audio callback). False when the chunk was dropped.
  bool offer(std::span<const std::int16_t> chunk);
  // Consumer side. False when nothing came within `wait`; `out` holds the
  // chunk otherwise.
  bool take(std::vector<std::int16_t>& out, std::chrono::milliseconds wait);

 private:
  struct Slot {
    std::vector<std::int16_t> samples;
    std::size_t length = 0;
  };
  std::vector<Slot> slots_;
  std::atomic<std::size_t> head_{0};  // next to take (consumer)
  std::atomic<std::size_t> tail_{0};  // next to fill (producer)
  std::counting_semaphore<> ready_{0};
};

}  // namespace kiru::realtime
