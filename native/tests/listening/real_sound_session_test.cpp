// Real sound through a listening session: a private PulseAudio server, the
// real PortAudio layer and the built `audiotee` as the capture slots, the
// session started through the command table against the fake backend and
// the fake realtime websocket server. What the server receives is decoded
// back into samples: a tone's frequency and level survive the path, a quick
// restart does not double the audio, and a killed helper is reported once
// without touching the connection.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "account/usage/outbox_fixture.h"
#include "app/command_table.h"
#include "core/encoding/base64.h"
#include "fake_backend.h"
#include "fake_realtime_server.h"
#include "listening/audio/helper_process.h"
#include "listening/audio/real_captures.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/audio_check/audio_check_state.h"
#include "listening/memory/listen_context_store.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"
#include "listening/session/realtime_session.h"
#include "listening/transport/realtime_endpoint.h"
#include "support/account_fixture.h"
#include "support/pulse_server.h"
#include "support/temp_files.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::FakeBackend;
using kiru::testing::FakeRealtimeServer;
using kiru::testing::PulseServer;
using kiru::testing::Reply;
using Json = kiru::Json;
constexpr auto kWait = 30s;
constexpr double kRate = 24000;
constexpr double kToneAmplitude = 0.35;  // of full scale
const double kToneLevel = kToneAmplitude / std::sqrt(2.0);
// A sample this loud belongs to a tone (the servers' silence is exact zeros,
// the route's dither far below).
constexpr double kLoud = 0.05;

enum class Source { Mic, System };

class RealSoundSession : public ::testing::TestWithParam<Source> {
 protected:
  RealSoundSession() {
    pulse.use_in_this_process();
    api_.emplace("KIRU_API_URL_DEV", backend.base_url().c_str());
    registry.manage_new<AudioCheckState>();
    registry.manage_new<RealtimeState>();
    registry.manage_new<ListenContextStore>();
    RealtimeOptions options;
    options.connect_limit = 10s;
    options.mint_limit = 10s;
    registry.manage(std::make_shared<RealtimeOptions>(options));
    registry.manage(origin);
    origin->origin = server.origin();
    // The built helper lives in <resources>/native-bin/audiotee.
    const std::filesystem::path helper = KIRU_AUDIOTEE_PATH;
    registry.manage(std::make_shared<AudioCaptures>(real_audio_captures(
        MicSource{platform::portaudio_audio_input()}, SystemAudioSource{helper.parent_path().parent_path()})));
    auto opened = db::open_usage_outbox(dir.path());
    EXPECT_TRUE(opened.ok());
    registry.manage(opened.value());
    registry.manage_new<usage_outbox::UsageOutboxSignal>();
    registry.manage(std::make_shared<commands::EventSink>(commands::EventSink{[this](std::string_view e, const Json&) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(e);
      changed_.notify_all();
    }}));
    backend.route("GET", "/api/auth/get-session", Reply::json(200, {{"user", {{"id", "u1"}}}}));
    backend.route("POST", "/api/ai/openai/realtime-session",
                  Reply::json(200, {{"client_secret", {{"value", "sec-1"}}}, {"reservationId", "r1"}}));
    runner_ = std::thread([this] { io.run(); });
  }
  ~RealSoundSession() override {
    (void)call("stop_realtime_session");
    work_.reset();
    io.stop();
    runner_.join();
  }

  const char* sink_under_test() const { return GetParam() == Source::Mic ? PulseServer::kMic : PulseServer::kSpeakers; }
  Json start_args() const {
    Json args{{"token", "tok"}};
    if (GetParam() == Source::System) args["audioSource"] = "system";
    return args;
  }

  std::string call(std::string name, Json args = Json::object()) {
    auto slot = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
    auto cv = std::make_shared<std::condition_variable>();
    commands::route(commands::command_table(), commands::Host{&registry, &io, nullptr, pool.get_executor()},
                    commands::Invocation{std::move(name), std::move(args), "main"}, commands::Responder([slot, cv](Result<Json> r) {
                      std::lock_guard lock(slot->first);
                      slot->second = r.ok() ? "ok " + r.value().dump() : "error " + r.error();
                      cv->notify_all();
                    }));
    std::unique_lock lock(slot->first);
    cv->wait_for(lock, kWait, [&] { return slot->second.has_value(); });
    return slot->second.value_or("unanswered");
  }

  // Every sample the server received on a connection, in order.
  std::vector<double> samples(std::size_t connection) {
    std::vector<double> out;
    for (auto& e : server.client_events(connection)) {
      if (e.value("type", "") != "input_audio_buffer.append") continue;
      auto bytes = encoding::base64_decode(e.value("audio", ""));
      EXPECT_TRUE(bytes.ok());
      if (!bytes.ok()) continue;
      EXPECT_EQ(bytes->size() % 2, 0u) << "a frame of whole samples";
      for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
        out.push_back(static_cast<std::int16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)) / 32768.0);
    }
    return out;
  }
  static std::optional<std::size_t> first_loud(const std::vector<double>& s, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
      if (std::abs(s[i]) > kLoud) return i;
    return std::nullopt;
  }
  // Waits until the connection holds `count` samples past its first loud one.
  bool wait_loud_samples(std::size_t connection, std::size_t count) {
    return server.wait_until(
        [&] {
          auto s = samples(connection);
          auto first = first_loud(s);
          return first && s.size() - *first >= count;
        },
        kWait * 2);
  }
  std::size_t count_of(std::string_view name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), name));
  }
  bool wait_event(std::string_view name) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return std::count(events_.begin(), events_.end(), name) > 0; });
  }
  pid_t helper_pid() {
    return *registry.get<RealtimeState>()->session->with(
        [](SessionRecord& r) { return r.helper_process ? r.helper_process->pid() : pid_t{-1}; });
  }
  static bool gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return ::kill(pid, 0) != 0;
  }

  PulseServer pulse;
  kiru::testing::TempDir dir;
  FakeBackend backend;
  FakeRealtimeServer server{Json{{"on_connect", Json::array({Json{{"type", "session.created"}}})}}};
  std::shared_ptr<RealtimeOrigin> origin = std::make_shared<RealtimeOrigin>();
  StateRegistry registry;
  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};

 private:
  std::optional<account::testing::ScopedEnv> api_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io);
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

TEST_P(RealSoundSession, AppendFramesCarryTheToneAt24kHzAndItsLevel) {
  pulse.play_tone(sink_under_test(), 440, kToneAmplitude);
  ASSERT_EQ(call("start_realtime_session", start_args()), "ok null");
  // Past the route's late start and its first tenth of a second, one second.
  const std::size_t settle = 2400, window = 24000;
  ASSERT_TRUE(wait_loud_samples(0, settle + window)) << samples(0).size() << " samples";
  auto s = samples(0);
  const auto begin = *first_loud(s) + settle;
  std::size_t crossings = 0;
  double energy = 0;
  for (std::size_t i = begin; i < begin + window; ++i) {
    energy += s[i] * s[i];
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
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
  ASSERT_EQ(call("start_realtime_session", start_args()), "ok null");
  ASSERT_TRUE(server.wait_until([&] { return !samples(0).empty(); }, kWait * 2));
  ASSERT_EQ(call("stop_realtime_session"), "ok null");
  ASSERT_EQ(call("start_realtime_session", start_args()), "ok null");
  ASSERT_TRUE(server.wait_connection(1, kWait));
  ASSERT_TRUE(server.wait_until([&] { return !samples(1).empty(); }, kWait * 2));
  pulse.play(sink_under_test(), pulse.tone(440, kToneAmplitude, 1.0));
  // The tone, then half a second of silence after it.
  ASSERT_TRUE(server.wait_until(
      [&] {
        auto s = samples(1);
        auto first = first_loud(s);
        if (!first) return false;
        std::size_t last = *first;
        for (std::size_t i = *first; i < s.size(); ++i)
          if (std::abs(s[i]) > kLoud) last = i;
        return s.size() - last > 12000;
      },
      kWait * 2));
  auto s = samples(1);
  const auto first = *first_loud(s);
  std::size_t last = first;
  for (std::size_t i = first; i < s.size(); ++i)
    if (std::abs(s[i]) > kLoud) last = i;
  // Once: about a second (the sink may drop the first tenth as its stream
  // starts); twice over: two.
  EXPECT_NEAR(static_cast<double>(last - first + 1), kRate, kRate * 0.25) << "a doubled stream spans twice as long";
}

INSTANTIATE_TEST_SUITE_P(Sources, RealSoundSession, ::testing::Values(Source::Mic, Source::System),
                         [](const auto& info) { return info.param == Source::Mic ? "Mic" : "System"; });

using RealSystemSound = RealSoundSession;

// A helper that dies is the capture's own trouble: one event, the
// connection untouched, and nothing left running after the stop.
TEST_P(RealSystemSound, AKilledHelperIsReportedOnceAndLeavesTheConnection) {
  ASSERT_EQ(call("start_realtime_session", start_args()), "ok null");
  ASSERT_TRUE(server.wait_until([&] { return !samples(0).empty(); }, kWait * 2));
  const pid_t pid = helper_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_event(kSystemCaptureDiedEvent));
  EXPECT_TRUE(gone(pid)) << "audiotee left behind";
  ASSERT_EQ(call("stop_realtime_session"), "ok null");
  EXPECT_EQ(count_of(kSystemCaptureDiedEvent), 1u);
  EXPECT_EQ(count_of(kTransportInterruptedEvent), 0u);
  EXPECT_EQ(server.connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(System, RealSystemSound, ::testing::Values(Source::System),
                         [](const auto&) { return "System"; });

}  // namespace
}  // namespace kiru::realtime
