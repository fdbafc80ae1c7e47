#pragma once
// A private PulseAudio server for access checks: its own folder, socket and
// cookie, no session bus, no autospawn, stopped (and waited for) when the
// fixture goes. A test points the client at address().
//
//   PulseAccessServer server({.source = true});
//   EXPECT_EQ(microphone(server.address()).status(), MicrophoneStatus::Granted);
//
// Same-user clients are let in whatever their cookie, so when the test runs
// as root the server runs as "nobody", and a client with another cookie is
// refused. A test of refusal checks runs_as_other_user().
//
// (support/pulse_server.h is the sound fixture: sinks, tones and players.)

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_files.h"

extern char** environ;

namespace kiru::testing {

struct PulseAccessServerOptions {
  bool source = true;  // a null capture source, the default source
};

class PulseAccessServer {
 public:
  explicit PulseAccessServer(PulseAccessServerOptions options = {}) {
    const auto& dir = folder_.path();
    write_random(dir / "server-cookie");
    write_random(dir / "other-cookie");
    std::vector<std::string> args{"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                  "--exit-idle-time=-1", "--log-target=stderr", "--log-level=error"};
    // The source first: a client let in must find it.
    if (options.source) args.insert(args.end(), {"-L", "module-null-source source_name=mic"});
    args.insert(args.end(), {"-L", "module-native-protocol-unix socket=" + (dir / "native").string() +
                                       " auth-anonymous=0 auth-cookie=" + (dir / "server-cookie").string()});
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody) throw std::runtime_error("no user nobody");
      std::filesystem::permissions(dir, std::filesystem::perms::all);
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) throw std::runtime_error("chown");
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                 "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
      other_user_ = true;
    }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir / "native")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not start");
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("pulseaudio ended at start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PulseAccessServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  PulseAccessServer(const PulseAccessServer&) = delete;
  PulseAccessServer& operator=(const PulseAccessServer&) = delete;

  std::string address() const { return "unix:" + (folder_.path() / "native").string(); }
  // The cookie the server takes, and one it refuses.
  std::filesystem::path cookie() const { return folder_.path() / "server-cookie"; }
  std::filesystem::path wrong_cookie() const { return folder_.path() / "other-cookie"; }
  bool runs_as_other_user() const { return other_user_; }

 private:
  static void write_random(const std::filesystem::path& path) {
    std::random_device random;
    std::string bytes(256, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  TempDir folder_;
  pid_t pid_ = -1;
  bool other_user_ = false;
};

}  // namespace kiru::testing
