#pragma once
// A private PulseAudio server for sound tests, one per test: its own runtime
// folder, two null sinks ("speakers", the default sink, whose monitor is the
// system sound; "mic", whose monitor is the default source, the microphone),
// and tones played into either with paplay. Clients reach it through
// `env()` (PULSE_SERVER=unix:<dir>/pulse/native); `use_in_this_process()`
// points libraries loaded here (PortAudio through ALSA's pulse plugin) at it.
// The destructor stops players and the server.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_files.h"

namespace kiru::testing {

class PulseServer {
 public:
  static constexpr const char* kSpeakers = "speakers";
  static constexpr const char* kMic = "mic";

  PulseServer() {
    std::filesystem::create_directories(dir_ / "run");
    write_text(dir_ / "server.pa",
               "load-module module-native-protocol-unix\n"
               "load-module module-null-sink sink_name=speakers\n"
               "load-module module-null-sink sink_name=mic\n"
               "set-default-sink speakers\n"
               "set-default-source mic.monitor\n");
    ChildProcess daemon({"pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--log-level=error", "-F",
                         (dir_ / "server.pa").string()},
                        // Without a display: under one, servers started side by side
                        // fail to start (they meet on the display).
                        {"HOME=" + dir_.path().string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "DISPLAY"});
    auto status = daemon.wait_exit(std::chrono::seconds(30));
    if (status != 0) throw std::runtime_error("pulseaudio did not start: " + daemon.read_stderr(std::chrono::milliseconds(200)));
    auto pid_text = read_text(dir_ / "run" / "pulse" / "pid");
    server_pid_ = std::atoi(pid_text.c_str());
  }
  ~PulseServer() {
    players_.clear();
    if (server_pid_ > 0) ::kill(server_pid_, SIGKILL);
    if (had_env_) ::setenv("PULSE_SERVER", old_env_.c_str(), 1);
    else if (changed_env_) ::unsetenv("PULSE_SERVER");
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::string address() const { return "unix:" + (dir_ / "run" / "pulse" / "native").string(); }
  std::vector<std::string> env() const { return {"PULSE_SERVER=" + address()}; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  void use_in_this_process() {
    if (!changed_env_) {
      if (const char* old = ::getenv("PULSE_SERVER")) had_env_ = true, old_env_ = old;
      changed_env_ = true;
    }
    ::setenv("PULSE_SERVER", address().c_str(), 1);
  }

  // A mono 16-bit WAV of a sine at `amplitude` (of full scale) and `hz`.
  std::filesystem::path tone(double hz, double amplitude, double seconds, std::uint32_t rate = 48000) {
    auto path = dir_ / ("tone-" + std::to_string(tones_++) + ".wav");
    auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::int16_t> pcm(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
      pcm[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36 + frames * 2), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate),
        u32(rate * 2), u16(2), u16(16), out.write("data", 4), u32(frames * 2);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return path;
  }

  // Plays the file into `sink` in the background (stopped with the server).
  void play(const std::string& sink, const std::filesystem::path& file) {
    players_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"paplay", "-d", sink, file.string()}, env()));
  }
  // Plays a tone that lasts longer than any test.
  void play_tone(const std::string& sink, double hz, double amplitude) { play(sink, tone(hz, amplitude, 60)); }
  void stop_players() { players_.clear(); }

  // Runs pactl against this server; its exit status.
  int pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv, env());
    return p.wait_exit(std::chrono::seconds(30)).value_or(-1);
  }
  // Ends the server as `pactl exit` does.
  void exit_server() {
    pactl({"exit"});
    server_pid_ = -1;
  }

 private:
  TempDir dir_;
  pid_t server_pid_ = -1;
  int tones_ = 0;
  std::vector<std::unique_ptr<ChildProcess>> players_;
  bool changed_env_ = false, had_env_ = false;
  std::string old_env_;
};

}  // namespace kiru::testing
