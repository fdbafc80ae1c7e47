// The delay from a tone's start to the first append frame carrying it at
// the realtime server (printed, never judged): a session over a private
// PulseAudio server (support/sound_session.h), per source, once its stream
// flows; a short tone started with paplay (its own start-up included), the
// clock stopped when the fake server holds a loud sample after that point.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/sound_session.h"

using namespace std::chrono_literals;
using kiru::testing::PulseServer;
using kiru::testing::SoundSession;

namespace {

void delays(bool system) {
  const char* name = system ? "system (audiotee)" : "microphone (PortAudio)";
  SoundSession s;
  if (s.call("start_realtime_session", SoundSession::start_args(system)) != "ok null") {
    std::printf("%s: the session did not start\n", name);
    return;
  }
  // The route starts late: measure only once audio flows.
  if (!s.server.wait_until([&] { return s.samples(0).size() > 24000; }, 60s)) {
    std::printf("%s: no audio reached the server\n", name);
    return;
  }
  const auto tone = s.pulse.tone(440, 0.35, 0.3);
  std::vector<double> ms;
  for (int run = 0; run < 8; ++run) {
    const auto from = s.samples(0).size();
    const auto start = std::chrono::steady_clock::now();
    s.pulse.play(system ? PulseServer::kSpeakers : PulseServer::kMic, tone);
    if (!s.server.wait_until([&] { return SoundSession::first_loud(s.samples(0), from).has_value(); }, 30s)) break;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Half a second of silence after the tone before the next one.
    (void)s.server.wait_until(
        [&] {
          auto got = s.samples(0);
          auto first = SoundSession::first_loud(got, from);
          return first && got.size() - SoundSession::last_loud(got, *first) > 12000;
        },
        30s);
    s.pulse.stop_players();
  }
  if (ms.empty()) {
    std::printf("%s: no tone reached the server\n", name);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: tone start to first append frame at the server, %zu runs: median %.0f ms, worst %.0f ms\n", name,
              ms.size(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main() {
  for (bool system : {false, true}) {
    try {
      delays(system);
    } catch (const std::exception& e) {
      std::printf("sound delay: no private sound server (%s)\n", e.what());
    }
  }
}
