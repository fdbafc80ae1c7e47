// Real sound on a private PulseAudio server per test: tones played into the
// server's null sinks reach an audio check's record through the real
// sources (the microphone through PortAudio and ALSA's pulse route, the
// system sound through the built `audiotee`), at the tone's level; silence
// is received but not detected; a server that goes away fails the check.
// The ALSA route starts late, so every wait is for evidence, generously.
#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime/runtime.h"
#include "listening/audio/helper_process.h"
#include "listening/audio/mic_capture.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/audio/system_audio.h"
#include "support/pulse_server.h"
#include "support/temp_files.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::PulseServer;

constexpr double kToneAmplitude = 0.35;  // of full scale
const double kToneLevel = kToneAmplitude / std::sqrt(2.0);

enum class Source { Mic, System };

class RealSound : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    pulse_.use_in_this_process();
    record_ = std::make_shared<SharedSession>();
    (void)record_->with([](SessionRecord& r) {
      r.is_active = true;
      r.audio_check = AudioCheckStatus{0.0, true, false, false, false};
    });
  }
  void TearDown() override {
    // The check's stop: inactive, helper killed, the capture winds down.
    std::shared_ptr<HelperProcess> helper;
    (void)record_->with([&](SessionRecord& r) {
      r.is_active = false;
      helper = std::exchange(r.helper_process, nullptr);
    });
    if (helper) helper->kill();
    EXPECT_TRUE(wait([](const SessionRecord& r) { return r.capture_ended; }));
    if (helper) {
      pid_t pid = helper->pid();
      helper.reset();
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
      EXPECT_NE(::kill(pid, 0), 0) << "audiotee left behind";
    }
  }

  const char* sink_under_test() const { return GetParam() == Source::Mic ? PulseServer::kMic : PulseServer::kSpeakers; }

  void start() {
    auto sink = std::make_shared<SessionAudioSink>(
        record_, nullptr, GetParam() == Source::Mic ? CaptureKind::Microphone : CaptureKind::System, nullptr);
    Result<void> started;
    if (GetParam() == Source::Mic) {
      started = start_mic_capture(sink, MicCaptureOptions{}, MicSource{platform::portaudio_audio_input()});
    } else {
      SystemAudioOptions options;
      options.helper_path = KIRU_AUDIOTEE_PATH;
      options.io = runtime_.io().get_executor();
      started = spawn_audiotee(sink, options, SystemAudioSource{});
    }
    ASSERT_TRUE(started.ok()) << started.error();
  }

  bool wait(const std::function<bool(const SessionRecord&)>& done, std::chrono::seconds within = 30s) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto ok = record_->with([&](SessionRecord& r) { return done(r); });
      if (ok.ok() && *ok) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  AudioCheckStatus status() {
    AudioCheckStatus s;
    (void)record_->with([&](SessionRecord& r) { s = *r.audio_check; });
    return s;
  }

  PulseServer pulse_;
  Runtime runtime_{2, 1};
  std::shared_ptr<SharedSession> record_;
};

TEST_P(RealSound, ToneIsDetectedAtItsLevel) {
  pulse_.play_tone(sink_under_test(), 440, kToneAmplitude);
  start();
  // Past the route's late start, the tone's level holds chunk after chunk.
  ASSERT_TRUE(wait([](const SessionRecord& r) { return r.audio_check->level > kToneLevel * 0.5; }))
      << "level " << status().level;
  ASSERT_TRUE(wait([](const SessionRecord& r) { return std::abs(r.audio_check->level - kToneLevel) < 0.1 * kToneLevel; }))
      << "level " << status().level;
  auto s = status();
  EXPECT_TRUE(s.received);
  EXPECT_TRUE(s.detected);
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.failed);
}

TEST_P(RealSound, SilenceIsReceivedNotDetected) {
  start();
  ASSERT_TRUE(wait([](const SessionRecord& r) { return r.audio_check->received; }));
  // A few more chunks of silence.
  auto first = status();
  std::this_thread::sleep_for(600ms);
  auto s = status();
  EXPECT_TRUE(first.received && s.received);
  EXPECT_FALSE(s.detected);
  EXPECT_LT(s.level, 0.005);
  EXPECT_FALSE(s.failed);
}

TEST_P(RealSound, ServerGoingAwayFailsTheCheck) {
  start();
  ASSERT_TRUE(wait([](const SessionRecord& r) { return r.audio_check->received; }));
  pulse_.exit_server();
  ASSERT_TRUE(wait([](const SessionRecord& r) { return r.audio_check->failed; })) << "not failed";
  auto s = status();
  EXPECT_FALSE(s.active);
  EXPECT_TRUE(wait([](const SessionRecord& r) { return r.capture_ended; }));
}

// PortAudio lists devices only when it starts: the layer starts it again for
// a query while none of its streams is open, so a server that came up later
// is found, and the route's 32 channels are asked for as at most two.
TEST(PortAudioLayer, FindsAServerStartedAfterTheFirstQuery) {
  kiru::testing::TempDir nowhere;
  ::setenv("PULSE_SERVER", ("unix:" + (nowhere / "none").string()).c_str(), 1);
  auto input = platform::portaudio_audio_input();
  EXPECT_FALSE(input->default_input_device().has_value());
  PulseServer pulse;
  pulse.use_in_this_process();
  auto device = input->default_input_device();
  ASSERT_TRUE(device.has_value());
  auto config = input->default_input_config(*device);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_GE(config->channels, 1);
  EXPECT_LE(config->channels, 2);
  EXPECT_GT(config->sample_rate, 0u);
  EXPECT_EQ(config->format, platform::SampleFormat::F32);
  ::unsetenv("PULSE_SERVER");
}

INSTANTIATE_TEST_SUITE_P(Sources, RealSound, ::testing::Values(Source::Mic, Source::System),
                         [](const auto& info) { return info.param == Source::Mic ? "Mic" : "System"; });

}  // namespace
}  // namespace kiru::realtime
