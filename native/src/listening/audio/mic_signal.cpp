/*
 * Does the arithmetic of the microphone path and hands finished chunks between two threads.
 * MicSignalShape fixes the block and chunk sizes that MicChunker allocates once; each full block
 * then passes through resample_block() and quantise_sample(). ChunkRing publishes a chunk by
 * advancing tail_ and frees its slot by advancing head_, with a semaphore counting the chunks that
 * wait.
 */
#include "listening/audio/mic_signal.h"

#include <algorithm>
#include <cmath>

namespace kiru::realtime {

std::size_t MicSignalShape::source_block() const {
  // The product is taken in 64 bits because rate times chunk can exceed 32. For 48,000 Hz: 48000 ×
  // 4096 / 24000 + 1 = 8193.
  return static_cast<std::size_t>(static_cast<std::uint64_t>(sample_rate) * chunk_samples / target_rate) + 1;
}

std::size_t MicSignalShape::chunk_length() const {
  const double ratio = static_cast<double>(sample_rate) / target_rate;
  // At 48,000 Hz the ratio is 2, and 8193 / 2 = 4096.5 rounds to 4097 samples, one more than
  // chunk_samples.
  const double n = std::round(static_cast<double>(source_block()) / ratio);
  return std::max<std::size_t>(static_cast<std::size_t>(n), 1);
}

std::int16_t quantise_sample(double value) {
  if (std::isnan(value)) return 0;
  value = std::clamp(value, -1.0, 1.0);
  // 0.5 gives 16383.5, rounded to 16384; -1 gives -32768 and 1 gives 32767.
  const double scaled = std::round(value < 0 ? value * 32768.0 : value * 32767.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

void resample_block(std::span<const float> block, double ratio, std::span<std::int16_t> out) {
  // The block must not be empty, or this subtraction wraps; source_block() is at least 1.
  const std::size_t last = block.size() - 1;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double p = ratio * static_cast<double>(i);
    // Past the end, both neighbours become the last sample, which is then repeated. At 12,000 Hz
    // the final position is 2048.5 in a block of 2049, so it yields block[2048].
    const auto k = std::min(static_cast<std::size_t>(p), last);
    const double f = p - static_cast<double>(k);
    const std::size_t j = std::min(k + 1, last);
    // On a source sample the neighbour takes no part: weighting it by 0
    // would turn an infinite neighbour into NaN and silence this sample.
    const double value = f == 0.0 ? static_cast<double>(block[k])
                                  : (1.0 - f) * static_cast<double>(block[k]) + f * static_cast<double>(block[j]);
    out[i] = quantise_sample(value);
  }
}

MicChunker::MicChunker(const MicSignalShape& shape)
    : channels_(std::max<std::uint16_t>(shape.channels, 1)),
      ratio_(static_cast<double>(shape.sample_rate) / shape.target_rate),
      pending_(shape.source_block()),
      chunk_(shape.chunk_length()) {}

ChunkRing::ChunkRing(std::size_t capacity, std::size_t chunk_length) : slots_(std::max<std::size_t>(capacity, 1)) {
  for (auto& slot : slots_) slot.samples.resize(chunk_length);
}

bool ChunkRing::offer(std::span<const std::int16_t> chunk) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  // Both counters only grow, and the slot is found by the remainder. With 8 slots, tail 11 and
  // head 3 mean full.
  if (tail - head >= slots_.size()) return false;
  Slot& slot = slots_[tail % slots_.size()];
  const std::size_t n = std::min(chunk.size(), slot.samples.size());
  std::copy_n(chunk.begin(), n, slot.samples.begin());
  slot.length = n;
  tail_.store(tail + 1, std::memory_order_release);
  ready_.release();
  return true;
}

bool ChunkRing::take(std::vector<std::int16_t>& out, std::chrono::milliseconds wait) {
  if (!ready_.try_acquire_for(wait)) return false;
  const std::size_t head = head_.load(std::memory_order_relaxed);
  // The semaphore was released after the slot was published.
  const Slot& slot = slots_[head % slots_.size()];
  out.assign(slot.samples.begin(), slot.samples.begin() + static_cast<std::ptrdiff_t>(slot.length));
  // Released after the copy, so the producer cannot overwrite a slot still being read.
  head_.store(head + 1, std::memory_order_release);
  return true;
}

}  // namespace kiru::realtime
