// The microphone's signal path against hand-computed figures: chunk sizes
// per rate, the mono mean, interpolation, quantisation, independence from
// the callback's buffer size, and the ring that drops instead of waiting.
#include "listening/audio/mic_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kiru::realtime {
namespace {

// Feeds the input through a fresh chunker in buffers of the given size and collects the finished
// chunks; samples short of a full block are dropped with the chunker. `frames_per_buffer` must be
// at least 1, since a step of 0 would never advance.
std::vector<std::vector<std::int16_t>> run(const MicSignalShape& shape, const std::vector<float>& input,
                                           std::size_t frames_per_buffer) {
  MicChunker chunker(shape);
  std::vector<std::vector<std::int16_t>> chunks;
  const std::size_t step = frames_per_buffer * shape.channels;
  for (std::size_t at = 0; at < input.size(); at += step) {
    auto n = std::min(step, input.size() - at);
    // Each chunk is copied in the callback, because a span does not own the samples it shows.
    chunker.push(std::span<const float>(input).subspan(at, n),
                 [&](std::span<const std::int16_t> c) { chunks.emplace_back(c.begin(), c.end()); });
  }
  return chunks;
}

TEST(MicSignal, ChunkLengthPerRateAndChannels) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t source_block, chunk;
  } cases[] = {{48000, 2, 8193, 4097}, {44100, 1, 7527, 4096}, {24000, 1, 4097, 4097}, {16000, 1, 2731, 4097}};
  // The chunk is the block divided by the rate ratio and rounded: 8193 / 2 = 4096.5 gives 4097,
  // while 7527 / 1.8375 = 4096.33 gives 4096. This is why the lengths differ by one between rates.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    MicSignalShape shape{c.channels, c.rate};
    EXPECT_EQ(shape.source_block(), c.source_block);
    EXPECT_EQ(shape.chunk_length(), c.chunk);
    // One sample short of a block gives nothing; the last one gives a chunk.
    std::vector<float> input((c.source_block - 1) * c.channels, 0.25f);
    EXPECT_TRUE(run(shape, input, 512).empty());
    input.resize(c.source_block * c.channels, 0.25f);
    auto chunks = run(shape, input, 512);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), c.chunk);
    EXPECT_EQ(chunks[0].front(), 8192);  // 0.25 × 32,767 rounded
  }
}

// Positive values are scaled by 32,767 and negative ones by 32,768, so both ends of the range are
// reached exactly. Halves round away from zero (−2.5 steps give −3), anything beyond ±1 is
// clamped, and NaN becomes 0.
TEST(MicSignal, QuantisationTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    std::int16_t out;
  } cases[] = {
      {-1.0, -32768}, {1.0, 32767},         {1.5, 32767},         {-1.5, -32768},      {inf, 32767},
      {-inf, -32768}, {std::nan(""), 0},    {0.0, 0},             {-0.0, 0},           {0.5 / 32767, 1},
      {-0.5 / 32768, -1}, {1.5 / 32767, 2}, {-2.5 / 32768, -3},   {0.4 / 32767, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(quantise_sample(c.in), c.out) << c.in;
}

TEST(MicSignal, StereoMeanAndTrailingHalfFrameIgnored) {
  // 24 kHz passes samples through; a chunk of 4 takes 5 source samples.
  MicSignalShape shape{2, 24000, 4, 24000};
  MicChunker chunker(shape);
  std::vector<std::vector<std::int16_t>> chunks;
  auto keep = [&](std::span<const std::int16_t> c) { chunks.emplace_back(c.begin(), c.end()); };
  // Five frames and a lone left sample that must not start the next frame.
  std::vector<float> first{0.5f, -0.25f, 1.0f, 1.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.2f, 0.4f, 0.9f};
  chunker.push(first, keep);
  ASSERT_EQ(chunks.size(), 1u);
  // The first frame's mean is (0.5 − 0.25) / 2 = 0.125, and 0.125 × 32,767 = 4095.9 gives 4096.
  // The last is 0.3, which gives 9830.
  EXPECT_EQ(chunks[0], (std::vector<std::int16_t>{4096, 32767, -32768, 0, 9830}));
  // Ten zeros are five whole frames. Had the lone 0.9 been carried over, the first mean would be
  // 0.45 and not 0.
  std::vector<float> second(10, 0.0f);
  chunker.push(second, keep);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], std::vector<std::int16_t>(5, 0));
}

TEST(MicSignal, LinearInterpolation) {
  // A ramp: every output sample lies on it, whatever the ratio.
  std::vector<float> ramp(31);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 64.0f;
  struct Case {
    double ratio;
    std::size_t out;
  } cases[] = {{2.0, 16}, {2.0 / 3.0, 46}, {1.8375, 17}};
  for (const auto& c : cases) {
    std::vector<std::int16_t> out(c.out);
    resample_block(ramp, c.ratio, out);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The source position of output i, held at the last index, 30. At a ratio of 2/3, output 45
      // lands on 30 exactly. The tolerance allows half a step for rounding and a trace for
      // floating-point error.
      double p = std::min(c.ratio * static_cast<double>(i), 30.0);
      EXPECT_NEAR(out[i], p / 64.0 * 32767.0, 0.5 + 1e-6) << c.ratio << " at " << i;
    }
  }
  // Past the end the last sample is held.
  std::vector<float> two{0.0f, 0.5f};
  std::vector<std::int16_t> out(4);
  resample_block(two, 0.5, out);
  // The positions are 0, 0.5, 1 and 1.5, so the values are 0, 0.25, 0.5 and the held 0.5.
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 8192, 16384, 16384}));
}

TEST(MicSignal, NonFiniteInputStaysLocal) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> block{0.5f, inf, -inf, std::nanf(""), 0.25f};
  std::vector<std::int16_t> out(5);
  resample_block(block, 1.0, out);
  // At whole positions the neighbour must have no say: zero times infinity is NaN, so blending it
  // in with weight 0 would turn the first sample, 0.5, into 0.
  EXPECT_EQ(out, (std::vector<std::int16_t>{16384, 32767, -32768, 0, 8192}));
  // Halfway between +∞ and −∞ is silence, never a wild cast.
  std::vector<std::int16_t> half(4);
  resample_block(block, 0.5, half);
  // Position 0.5 lies between 0.5 and +∞ and clamps to the top, position 1 is +∞ itself, and 1.5
  // mixes both infinities into NaN, which becomes 0.
  EXPECT_EQ(half, (std::vector<std::int16_t>{16384, 32767, 32767, 0}));
}

TEST(MicSignal, SameChunksForAnyBufferSize) {
  MicSignalShape shape{2, 48000};
  std::vector<float> input;
  // Three full blocks and 100 frames over. The rest must not produce a chunk, so the count stays
  // at three.
  for (std::size_t i = 0; i < 3 * shape.source_block() + 100; ++i) {
    float t = static_cast<float>(i) / 48000.0f;
    input.push_back(0.6f * std::sin(2 * 3.14159265f * 440.0f * t));
    input.push_back(0.3f * std::sin(2 * 3.14159265f * 660.0f * t));
  }
  auto reference = run(shape, input, input.size());
  ASSERT_EQ(reference.size(), 3u);
  // Small buffers make the chunker carry an unfinished block from push to push, whereas the
  // reference gets three chunks out of a single push.
  for (std::size_t frames = 1; frames <= 95; ++frames) ASSERT_EQ(run(shape, input, frames), reference) << frames;
}

// The ring has eight slots of three samples. When full it refuses the new chunk and leaves the
// stored ones as they are, so the oldest still come out first and 99 is not among them.
TEST(MicSignal, FullRingDropsAndKeepsOrder) {
  ChunkRing ring(8, 3);
  for (std::int16_t i = 0; i < 8; ++i) {
    std::int16_t chunk[] = {i, i, i};
    EXPECT_TRUE(ring.offer(chunk));
  }
  std::int16_t extra[] = {99, 99, 99};
  EXPECT_FALSE(ring.offer(extra));
  std::vector<std::int16_t> out;
  for (std::int16_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(ring.take(out, std::chrono::milliseconds(0)));
    EXPECT_EQ(out, (std::vector<std::int16_t>{i, i, i}));
  }
  // An empty ring waits for up to the given time and then answers false; with a chunk ready, as
  // above, a wait of 0 ms is enough.
  EXPECT_FALSE(ring.take(out, std::chrono::milliseconds(10)));
  EXPECT_TRUE(ring.offer(extra));  // room again
  ASSERT_TRUE(ring.take(out, std::chrono::milliseconds(0)));
  EXPECT_EQ(out.front(), 99);
}

}  // namespace
}  // namespace kiru::realtime
