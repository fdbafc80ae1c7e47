#pragma once
// A listening session over real sound, for tests and benchmarks: a private
// PulseAudio server, the real PortAudio layer and the built `audiotee` as
// the capture slots, over the same session host as the fake-capture tests
// (support/session_host.h). What the server receives decodes back into
// samples. Needs kiru_app, kiru_fake_realtime, kiru_fake_backend and
// KIRU_AUDIOTEE_PATH (the built helper).

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding/base64.h"
#include "listening/audio/helper_process.h"
#include "listening/audio/real_captures.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/realtime_state.h"
#include "listening/session/realtime_session.h"
#include "support/pulse_server.h"
#include "support/session_host.h"

namespace kiru::testing {

class SoundSession : public SessionHost {
 public:
  // A sample this loud belongs to a tone (the servers' silence is exact
  // zeros, the route's dither far below).
  static constexpr double kLoud = 0.05;

  SoundSession() : SessionHost(options()) {
    pulse.use_in_this_process();
    // The built helper lives in <resources>/native-bin/audiotee.
    const std::filesystem::path helper = KIRU_AUDIOTEE_PATH;
    registry.manage(std::make_shared<realtime::AudioCaptures>(
        realtime::real_audio_captures(realtime::MicSource{platform::portaudio_audio_input()},
                                      realtime::SystemAudioSource{helper.parent_path().parent_path()})));
  }
  ~SoundSession() override { shut_down(); }

  static Json start_args(bool system) {
    Json args{{"token", "tok"}};
    if (system) args["audioSource"] = "system";
    return args;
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

  pid_t helper_pid() {
    return *registry.get<realtime::RealtimeState>()->session->with(
        [](realtime::SessionRecord& r) { return r.helper_process ? r.helper_process->pid() : pid_t{-1}; });
  }

  PulseServer pulse;
  std::size_t malformed_frames = 0;

 private:
  static realtime::RealtimeOptions options() {
    realtime::RealtimeOptions options;
    options.connect_limit = std::chrono::seconds(10);
    options.mint_limit = std::chrono::seconds(10);
    return options;
  }
};

}  // namespace kiru::testing
