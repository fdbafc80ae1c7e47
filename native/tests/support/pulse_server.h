#pragma once
// A private PulseAudio server per test: its own folder, socket and runtime
// paths, no session bus, no autospawn, stopped (and waited for) when the
// fixture goes. What it serves is chosen by options:
//
//   PulseServer pulse;                                   // the sound tests
//   pulse.play_tone(PulseServer::kSpeakers, 440, 0.35);
//
//   PulseServer server({.sinks = false, .source = true, .cookie_auth = true});
//   ::setenv("PULSE_COOKIE", server.cookie().c_str(), 1);  // access checks
//
// `sinks`: two null sinks, "speakers" (the default sink, whose monitor is the
// system sound) and "mic" (whose monitor is the default source, the
// microphone), tones played into either with paplay. `source`: a null
// capture source "mic" as the default source. `cookie_auth`: only a client
// with the server's cookie is let in; same-user clients are let in whatever
// their cookie, so when the test runs as root the server runs as "nobody",
// and a test of refusal checks runs_as_other_user(). Without it any local
// client is let in.
//
// Clients reach it through `env()` (PULSE_SERVER, and PULSE_COOKIE with
// cookie auth); `use_in_this_process()` points libraries loaded here
// (PortAudio through ALSA's pulse plugin) at it.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_files.h"

namespace kiru::testing {

struct PulseServerOptions {
  bool sinks = true;         // null sinks "speakers" (default) and "mic" (its monitor the default source)
  bool source = false;       // a null capture source "mic", the default source
  bool cookie_auth = false;  // refuse clients without the server's cookie
};

class PulseServer {
 public:
  static constexpr const char* kSpeakers = "speakers";
  static constexpr const char* kMic = "mic";

  explicit PulseServer(PulseServerOptions options = {}) : options_(options) {
    const auto& dir = dir_.path();
    write_random(dir / "server-cookie");
    write_random(dir / "other-cookie");
    std::string script;
    if (options.sinks)
      script +=
          "load-module module-null-sink sink_name=speakers\n"
          "load-module module-null-sink sink_name=mic\n"
          "set-default-sink speakers\n"
          "set-default-source mic.monitor\n";
    if (options.source) script += "load-module module-null-source source_name=mic\nset-default-source mic\n";
    // The socket last: a client let in must find the devices.
    script += "load-module module-native-protocol-unix socket=" + (dir / "native").string() +
              (options.cookie_auth ? " auth-anonymous=0 auth-cookie=" + (dir / "server-cookie").string()
                                   : std::string(" auth-anonymous=1")) +
              "\n";
    write_text(dir / "server.pa", script);

    std::vector<std::string> args{"/usr/bin/pulseaudio", "-n",          "--daemonize=no",
                                  "--use-pid-file=no",   "--exit-idle-time=-1", "--log-target=stderr",
                                  "--log-level=error",   "-F",          (dir / "server.pa").string()};
    if (options.cookie_auth && ::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) throw std::runtime_error("no user nobody");
      std::filesystem::permissions(dir, std::filesystem::perms::all);
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) throw std::runtime_error("chown");
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                 "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
      other_user_ = true;
    }
    // A fresh environment: no display (servers started side by side under
    // one meet on it and fail) and no session bus.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                                 "PULSE_RUNTIME_PATH=" + (dir / "runtime").string(),
                                 "PULSE_STATE_PATH=" + (dir / "state").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its complaints (no system bus here) go to a file a failing test can read.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "server.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) throw std::runtime_error("cannot start pulseaudio");
    // Ready once its socket exists (a client that comes earlier waits in
    // the listen queue anyway).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(dir / "native")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not start: " + log());
      if (reap(WNOHANG)) throw std::runtime_error("pulseaudio ended at start: " + log());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PulseServer() {
    players_.clear();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      reap(0);
    }
    if (had_env_) ::setenv("PULSE_SERVER", old_env_.c_str(), 1);
    else if (changed_env_) ::unsetenv("PULSE_SERVER");
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::string address() const { return "unix:" + (dir_.path() / "native").string(); }
  std::vector<std::string> env() const {
    std::vector<std::string> entries{"PULSE_SERVER=" + address()};
    if (options_.cookie_auth) entries.push_back("PULSE_COOKIE=" + cookie().string());
    return entries;
  }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // The cookie the server takes, and one it refuses (with cookie auth).
  std::filesystem::path cookie() const { return dir_.path() / "server-cookie"; }
  std::filesystem::path wrong_cookie() const { return dir_.path() / "other-cookie"; }
  bool runs_as_other_user() const { return other_user_; }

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
  // Ends the server as `pactl exit` does (and reaps it).
  void exit_server() {
    pactl({"exit"});
    if (pid_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!reap(WNOHANG) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (pid_ > 0) ::kill(pid_, SIGKILL), reap(0);
    }
  }

 private:
  static void write_random(const std::filesystem::path& path) {
    std::random_device random;
    std::string bytes(256, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // True once the server was waited for.
  bool reap(int flags) {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, flags) == pid_) pid_ = -1;
    return pid_ < 0;
  }
  std::string log() const { return read_text(dir_ / "server.log"); }

  PulseServerOptions options_;
  TempDir dir_;
  pid_t pid_ = -1;
  bool other_user_ = false;
  int tones_ = 0;
  std::vector<std::unique_ptr<ChildProcess>> players_;
  bool changed_env_ = false, had_env_ = false;
  std::string old_env_;
};

}  // namespace kiru::testing
