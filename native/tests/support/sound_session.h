#pragma once
// A listening session over real sound, for tests and benchmarks: a private
// PulseAudio server, the real PortAudio layer and the built `audiotee` as
// the capture slots, the session started through the command table against
// the fake backend and the fake realtime websocket server, the io_context
// on a thread of its own. What the server receives decodes back into
// samples. Needs kiru_app, kiru_fake_realtime, kiru_fake_backend and
// KIRU_AUDIOTEE_PATH (the built helper).

#include <signal.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

namespace kiru::testing {

class SoundSession {
 public:
  static constexpr auto kWait = std::chrono::seconds(30);
  // A sample this loud belongs to a tone (the servers' silence is exact
  // zeros, the route's dither far below).
  static constexpr double kLoud = 0.05;

  SoundSession() {
    pulse.use_in_this_process();
    api_.emplace("KIRU_API_URL_DEV", backend.base_url().c_str());
    registry.manage_new<realtime::AudioCheckState>();
    registry.manage_new<realtime::RealtimeState>();
    registry.manage_new<realtime::ListenContextStore>();
    realtime::RealtimeOptions options;
    options.connect_limit = std::chrono::seconds(10);
    options.mint_limit = std::chrono::seconds(10);
    registry.manage(std::make_shared<realtime::RealtimeOptions>(options));
    registry.manage(origin);
    origin->origin = server.origin();
    // The built helper lives in <resources>/native-bin/audiotee.
    const std::filesystem::path helper = KIRU_AUDIOTEE_PATH;
    registry.manage(std::make_shared<realtime::AudioCaptures>(
        realtime::real_audio_captures(realtime::MicSource{platform::portaudio_audio_input()},
                                      realtime::SystemAudioSource{helper.parent_path().parent_path()})));
    auto opened = db::open_usage_outbox(dir.path());
    if (!opened.ok()) throw std::runtime_error("usage outbox: " + opened.error());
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
  ~SoundSession() {
    (void)call("stop_realtime_session");
    work_.reset();
    io.stop();
    runner_.join();
  }
  SoundSession(const SoundSession&) = delete;
  SoundSession& operator=(const SoundSession&) = delete;

  static Json start_args(bool system) {
    Json args{{"token", "tok"}};
    if (system) args["audioSource"] = "system";
    return args;
  }

  // One call as the shell makes it; waits for its answer.
  std::string call(std::string name, Json args = Json::object()) {
    auto slot = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
    auto cv = std::make_shared<std::condition_variable>();
    commands::route(commands::command_table(), commands::Host{&registry, &io, nullptr, pool.get_executor()},
                    commands::Invocation{std::move(name), std::move(args), "main"},
                    commands::Responder([slot, cv](Result<Json> r) {
                      std::lock_guard lock(slot->first);
                      slot->second = r.ok() ? "ok " + r.value().dump() : "error " + r.error();
                      cv->notify_all();
                    }));
    std::unique_lock lock(slot->first);
    cv->wait_for(lock, kWait, [&] { return slot->second.has_value(); });
    return slot->second.value_or("unanswered");
  }

  // Every sample the server received on a connection, in order; a frame
  // that is not base64 of whole samples counts in `malformed_frames`.
  std::vector<double> samples(std::size_t connection) {
    std::vector<double> out;
    std::size_t malformed = 0;
    for (auto& e : server.client_events(connection)) {
      if (e.value("type", "") != "input_audio_buffer.append") continue;
      auto bytes = encoding::base64_decode(e.value("audio", ""));
      if (!bytes.ok() || bytes->size() % 2 != 0) {
        ++malformed;
        continue;
      }
      for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
        out.push_back(static_cast<std::int16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)) / 32768.0);
    }
    malformed_frames = malformed;
    return out;
  }
  static std::optional<std::size_t> first_loud(const std::vector<double>& s, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
      if (std::abs(s[i]) > kLoud) return i;
    return std::nullopt;
  }
  static std::size_t last_loud(const std::vector<double>& s, std::size_t first) {
    std::size_t last = first;
    for (std::size_t i = first; i < s.size(); ++i)
      if (std::abs(s[i]) > kLoud) last = i;
    return last;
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
    return *registry.get<realtime::RealtimeState>()->session->with(
        [](realtime::SessionRecord& r) { return r.helper_process ? r.helper_process->pid() : pid_t{-1}; });
  }

  PulseServer pulse;
  TempDir dir;
  FakeBackend backend;
  FakeRealtimeServer server{Json{{"on_connect", Json::array({Json{{"type", "session.created"}}})}}};
  std::shared_ptr<realtime::RealtimeOrigin> origin = std::make_shared<realtime::RealtimeOrigin>();
  StateRegistry registry;
  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};
  std::size_t malformed_frames = 0;

 private:
  std::optional<account::testing::ScopedEnv> api_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io);
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace kiru::testing
