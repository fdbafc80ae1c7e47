// Real sound through a listening session (support/sound_session.h): what the
// fake realtime server receives, decoded back into samples. A tone's
// frequency and level survive the path, a quick restart does not double the
// audio, and a killed helper is reported once without touching the
// connection.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>

#include "support/sound_session.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::PulseServer;
using kiru::testing::SoundSession;
constexpr auto kWait = SoundSession::kWait;
constexpr double kRate = 24000;
constexpr double kToneAmplitude = 0.35;  // of full scale
const double kToneLevel = kToneAmplitude / std::sqrt(2.0);

enum class Source { Mic, System };

class RealSoundSession : public ::testing::TestWithParam<Source> {
 protected:
  const char* sink_under_test() const { return GetParam() == Source::Mic ? PulseServer::kMic : PulseServer::kSpeakers; }
  std::string start() { return s.call("start_realtime_session", SoundSession::start_args(GetParam() == Source::System)); }

  // Waits until the connection holds `count` samples past its first loud one.
  bool wait_loud_samples(std::size_t connection, std::size_t count) {
    return s.server.wait_until(
        [&] {
          auto got = s.samples(connection);
          auto first = SoundSession::first_loud(got);
          return first && got.size() - *first >= count;
        },
        kWait * 2);
  }
  static bool gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return ::kill(pid, 0) != 0;
  }

  SoundSession s;
};

TEST_P(RealSoundSession, AppendFramesCarryTheToneAt24kHzAndItsLevel) {
  s.pulse.play_tone(sink_under_test(), 440, kToneAmplitude);
  ASSERT_EQ(start(), "ok null");
  // Past the route's late start and its first tenth of a second, one second.
  const std::size_t settle = 2400, window = 24000;
  ASSERT_TRUE(wait_loud_samples(0, settle + window)) << s.samples(0).size() << " samples";
  auto got = s.samples(0);
  EXPECT_EQ(s.malformed_frames, 0u) << "every frame base64 of whole samples";
  const auto begin = *SoundSession::first_loud(got) + settle;
  std::size_t crossings = 0;
  double energy = 0;
  for (std::size_t i = begin; i < begin + window; ++i) {
    energy += got[i] * got[i];
    if ((got[i - 1] < 0) != (got[i] < 0)) ++crossings;
  }
  // Two crossings a period: read at 24 kHz, the tone keeps its pitch.
  const double hz = crossings / 2.0 / (window / kRate);
  EXPECT_NEAR(hz, 440, 440 * 0.02);
  EXPECT_NEAR(std::sqrt(energy / window), kToneLevel, kToneLevel * 0.1);
}

// The capture of a stopped session may go on for a moment; a session
// started in that moment must get the sound once, not twice. A one-second
// tone played after the restart spans about one second of the new stream.
TEST_P(RealSoundSession, ARestartWithinHalfASecondGetsItsAudioOnce) {
  ASSERT_EQ(start(), "ok null");
  ASSERT_TRUE(s.server.wait_until([&] { return !s.samples(0).empty(); }, kWait * 2));
  const pid_t old_helper = s.helper_pid();
  ASSERT_EQ(s.call("stop_realtime_session"), "ok null");
  ASSERT_EQ(start(), "ok null");
  ASSERT_TRUE(s.server.wait_connection(1, kWait));
  ASSERT_TRUE(s.server.wait_until([&] { return !s.samples(1).empty(); }, kWait * 2));
  s.pulse.play(sink_under_test(), s.pulse.tone(440, kToneAmplitude, 1.0));
  // The tone, then half a second of silence after it.
  ASSERT_TRUE(s.server.wait_until(
      [&] {
        auto got = s.samples(1);
        auto first = SoundSession::first_loud(got);
        return first && got.size() - SoundSession::last_loud(got, *first) > 12000;
      },
      kWait * 2));
  auto got = s.samples(1);
  const auto first = *SoundSession::first_loud(got);
  const auto span = SoundSession::last_loud(got, first) - first + 1;
  // Once: about a second (the sink may drop the first tenth as its stream
  // starts); twice over: two.
  EXPECT_NEAR(static_cast<double>(span), kRate, kRate * 0.25) << "a doubled stream spans twice as long";
  if (old_helper > 0) {
    EXPECT_TRUE(gone(old_helper)) << "the stopped session's audiotee left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, RealSoundSession, ::testing::Values(Source::Mic, Source::System),
                         [](const auto& info) { return info.param == Source::Mic ? "Mic" : "System"; });

using RealSystemSound = RealSoundSession;

// A helper that dies is the capture's own trouble: one event, the
// connection untouched, and nothing left running.
TEST_P(RealSystemSound, AKilledHelperIsReportedOnceAndLeavesTheConnection) {
  ASSERT_EQ(start(), "ok null");
  ASSERT_TRUE(s.server.wait_until([&] { return !s.samples(0).empty(); }, kWait * 2));
  const pid_t pid = s.helper_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(s.wait_event(kSystemCaptureDiedEvent));
  EXPECT_TRUE(gone(pid)) << "audiotee left behind";
  ASSERT_EQ(s.call("stop_realtime_session"), "ok null");
  EXPECT_EQ(s.count_of(kSystemCaptureDiedEvent), 1u);
  EXPECT_EQ(s.count_of(kTransportInterruptedEvent), 0u);
  EXPECT_EQ(s.server.connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(System, RealSystemSound, ::testing::Values(Source::System),
                         [](const auto&) { return "System"; });

}  // namespace
}  // namespace kiru::realtime
