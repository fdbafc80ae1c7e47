// Microphone capture over the in-memory audio layer with a recording sink
// and short waits: the start's errors, a stream that cannot be built or
// started, a breakdown mid-stream, nothing at all (one no-signal), silence
// (none), the chunks' bytes, and `ended()` once on every path.
#include "listening/audio/mic_capture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_audio_input.h"
#include "listening/recording_sink.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::FakeAudioInput;
using kiru::testing::FakeAudioScript;
using kiru::testing::RecordingSink;
using Seen = RecordingSink::Seen;

// Waits cut to 20 and 200 ms, so that the no-signal path is reached within a test's time.
const MicCaptureOptions kShort{20ms, 200ms};

// Keeps the test's own hold on both ends of a capture: the input to count its streams, the sink to
// see what was delivered. `started` tells only whether the start was accepted; later trouble
// arrives through the sink.
struct Run {
  std::shared_ptr<FakeAudioInput> input;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  Result<void> started;
};

Run start(FakeAudioScript script) {
  Run run{std::make_shared<FakeAudioInput>(std::move(script))};
  run.started = start_mic_capture(run.sink, kShort, MicSource{run.input});
  return run;
}

// The source has let go of everything: ended once, its stream closed.
void expect_wound_down(Run& run) {
  // The capture goes on after start() has returned, so its end must be waited for. The stream
  // count is read right after that, which means the stream has to be closed before ended() is
  // called. A failed ASSERT leaves only this helper, and the calling test carries on.
  ASSERT_TRUE(run.sink->wait([](const Seen& s) { return s.ends > 0; }));
  EXPECT_EQ(run.sink->seen().ends, 1);
  EXPECT_EQ(run.sink->seen().misuse, 0);
  EXPECT_EQ(run.input->streams_open(), 0);
}

// These faults are found before any stream is built, so they come back as the start's own result.
// Zero channels is refused here with the same opening words as an unreadable configuration.
TEST(MicCapture, StartErrors) {
  FakeAudioScript no_device;
  no_device.has_device = false;
  FakeAudioScript unreadable;
  unreadable.config_error = "device busy";
  FakeAudioScript integers;
  integers.config.format = platform::SampleFormat::I16;
  FakeAudioScript doubles;
  doubles.config.format = platform::SampleFormat::F64;
  FakeAudioScript no_channels;
  no_channels.config.channels = 0;
  struct Case {
    FakeAudioScript script;
    std::string error;
  } cases[] = {
      {no_device, "Aucun périphérique d'entrée audio disponible"},
      {unreadable, "Impossible de lire la config micro par défaut: device busy"},
      {integers, "Format d'échantillon micro non supporté: I16"},
      {doubles, "Format d'échantillon micro non supporté: F64"},
      {no_channels, "Impossible de lire la config micro par défaut: configuration vide"},
  };
  for (auto& c : cases) {
    auto run = start(c.script);
    ASSERT_FALSE(run.started.ok());
    EXPECT_EQ(run.started.error(), c.error);
    // Nothing started: the sink was never called and no stream was built.
    EXPECT_EQ(run.sink.use_count(), 1);
    EXPECT_EQ(run.sink->seen().ends, 0);
    EXPECT_EQ(run.input->streams_built(), 0);
  }
}

// Here the start itself succeeds and the fault shows up only afterwards, as one failure on the
// sink followed by the usual end. The second script gets as far as having a stream, which must be
// closed again.
TEST(MicCapture, StreamThatCannotBeBuiltOrStartedFailsThenEnds) {
  FakeAudioScript build;
  build.build_error = "no such device";
  FakeAudioScript begin;
  begin.start_error = "device in use";
  for (auto script : {build, begin}) {
    auto run = start(script);
    ASSERT_TRUE(run.started.ok()) << run.started.error();
    expect_wound_down(run);
    auto seen = run.sink->seen();
    EXPECT_EQ(seen.failures, 1);
    EXPECT_TRUE(seen.frames.empty());
  }
}

TEST(MicCapture, BreakdownMidStreamFailsOnceThenEnds) {
  FakeAudioScript script;
  script.config = {1, 24000, platform::SampleFormat::F32, std::nullopt};
  // At 24 kHz mono one block is 4097 samples, so each buffer makes exactly one chunk and three is
  // the most that can arrive. Fewer are accepted, because the breakdown may overtake chunks still
  // waiting to be handed on.
  script.buffers.assign(3, std::vector<float>(4097, 0.5f));
  script.error_after = "device unplugged";
  auto run = start(script);
  ASSERT_TRUE(run.started.ok());
  expect_wound_down(run);
  auto seen = run.sink->seen();
  EXPECT_EQ(seen.failures, 1);
  EXPECT_LE(seen.frames.size(), 3u);
}

TEST(MicCapture, NothingDeliveredGivesOneNoSignalAndGoesOnWaiting) {
  auto run = start(FakeAudioScript{});
  ASSERT_TRUE(run.started.ok());
  // Well past the no-signal time, still waiting, warned once.
  ASSERT_TRUE(run.sink->wait([](const Seen& s) { return s.no_signals > 0 && s.idles >= 40; }));
  EXPECT_EQ(run.sink->seen().no_signals, 1);
  EXPECT_EQ(run.sink->seen().ends, 0);
  // Without stop() this capture would wait on: a missing signal is a warning and neither a failure
  // nor an end.
  run.sink->stop();
  expect_wound_down(run);
  EXPECT_EQ(run.sink->seen().failures, 0);
  EXPECT_EQ(run.sink->seen().no_signals, 1);
}

// Zero samples count as a signal; only the absence of callbacks does not. A chunk at 48 kHz needs
// 8193 frames, and 8193 / 480 is a little over 17 callbacks.
TEST(MicCapture, SilenceIsAudio) {
  FakeAudioScript script;  // 48 kHz stereo
  script.silence_frames = 480;
  auto run = start(script);
  ASSERT_TRUE(run.started.ok());
  // Each chunk is 17 or more paced callbacks: six of them outlast the
  // no-signal time.
  ASSERT_TRUE(run.sink->wait([](const Seen& s) { return s.frames.size() >= 6; }));
  run.sink->stop();
  expect_wound_down(run);
  auto seen = run.sink->seen();
  EXPECT_EQ(seen.no_signals, 0);
  for (const auto& f : seen.frames) {
    // 4097 samples of two bytes each, 8194 bytes in all.
    ASSERT_EQ(f.size(), 4097u * 2);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(MicCapture, ChunksAreTheSignalPathsLittleEndianPcm) {
  FakeAudioScript script;
  script.config = {2, 44100, platform::SampleFormat::F32, std::nullopt};
  std::vector<float> input;
  // 2 × 7527 frames are exactly two source blocks at 44.1 kHz, so two chunks come out. The left
  // channel is a sine and the right a constant, so taking one channel instead of the mean would
  // show.
  for (int i = 0; i < 2 * 7527; ++i) {
    input.push_back(0.8f * std::sin(static_cast<float>(i) * 0.05f));
    input.push_back(-0.4f);
  }
  // The step is in floats, 95 frames of two, so no frame is split between buffers. The last buffer
  // is shorter: 15054 frames leave 44 after 158 full ones, and min() keeps its end inside the
  // input.
  for (std::size_t at = 0; at < input.size(); at += 2 * 95)
    script.buffers.emplace_back(input.begin() + at, input.begin() + std::min(input.size(), at + 2 * 95));
  auto run = start(script);
  ASSERT_TRUE(run.started.ok());
  ASSERT_TRUE(run.sink->wait([](const Seen& s) { return s.frames.size() >= 2; }));
  run.sink->stop();
  expect_wound_down(run);

  // The reference gets the whole input in one push while the capture got it in pieces of 95
  // frames. They can only agree because chunks do not depend on the buffer size.
  MicChunker reference(MicSignalShape{2, 44100});
  std::vector<std::vector<std::uint8_t>> expected;
  reference.push(input, [&](std::span<const std::int16_t> c) {
    std::vector<std::uint8_t> bytes;
    // Low byte first: 8192 is 0x2000 and becomes 00 20, and −2 becomes FE FF.
    for (auto s : c) bytes.push_back(static_cast<std::uint8_t>(s & 0xFF)), bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    expected.push_back(bytes);
  });
  auto seen = run.sink->seen();
  ASSERT_GE(seen.frames.size(), 2u);
  EXPECT_EQ(seen.frames[0], expected[0]);
  EXPECT_EQ(seen.frames[1], expected[1]);
  EXPECT_EQ(seen.frames[0].size(), 4096u * 2);
}

}  // namespace
}  // namespace kiru::realtime
