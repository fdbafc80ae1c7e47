// The permission commands: the fixed X11 answers, the microphone against
// private sound servers, and the settings programs found on PATH.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/permissions/permissions.h"
#include "fake_microphone.h"
#include "support/command_harness.h"
#include "support/pulse_server.h"
#include "support/temp_files.h"

namespace kiru::permissions {
namespace {

using commands::testing::ok;
using commands::testing::rejected;
using commands::testing::TestHost;
using platform::MicrophoneStatus;
using testing::PulseServer;
using testing::TempDir;

// Naming the address ties the client to the test's private server instead of whatever sound server
// the machine runs. The remaining options keep their defaults.
std::shared_ptr<platform::MicrophoneAccess> microphone_at(const std::string& address) {
  return platform::sound_server_microphone({.server = address});
}

// No microphone services are registered in this host, so both commands must answer without them.
// The status is compared as text, which fixes the order of the keys too.
TEST(PermissionsCommands, X11NeedsNoScreenOrAccessibilityGrant) {
  TestHost host;
  EXPECT_EQ(host.call(commands::command_table(), "get_permissions_status"),
            R"(ok {"screen":"granted","accessibility":"granted","platform":"linux"})");
  EXPECT_EQ(host.call(commands::command_table(), "request_screen_capture_access"), ok(true));
}

TEST(PermissionsCommands, MicrophoneCommandsAskTheRegisteredAccess) {
  TestHost host;
  auto fake = std::make_shared<testing::FakeMicrophone>();
  // The commands find the microphone through the registry. The test keeps its own pointer to the
  // same fake, so it can change the answers between calls and count the requests.
  host.registry.manage(std::make_shared<MicrophoneServices>(MicrophoneServices{fake}));
  const auto& table = commands::command_table();
  const std::pair<MicrophoneStatus, const char*> cases[] = {{MicrophoneStatus::Granted, "granted"},
                                                            {MicrophoneStatus::Denied, "denied"},
                                                            {MicrophoneStatus::NotDetermined, "not-determined"}};
  for (const auto& [status, text] : cases) {
    fake->answer = status;
    EXPECT_EQ(host.call(table, "get_microphone_status"), ok(text));
  }
  EXPECT_EQ(fake->requests, 0) << "a status query opens no stream";
  for (bool grants : {true, false}) {
    fake->grants = grants;
    EXPECT_EQ(host.call(table, "request_microphone_access"), ok(grants));
  }
  // One request for each value of grants, and none added by the three status queries before.
  EXPECT_EQ(fake->requests, 2);
}

// Each case its own server; the client's cookie picked per case.
TEST(MicrophoneAccess, StatusAndRequestAgainstARealServer) {
  {
    // The server has a source to record from, and the client shows the matching cookie. The cookie
    // variable is set before the client is made, so that the client can find it when it connects.
    PulseServer server({.sinks = false, .source = true, .cookie_auth = true});
    ::setenv("PULSE_COOKIE", server.cookie().c_str(), 1);
    auto mic = microphone_at(server.address());
    EXPECT_EQ(mic->status(), MicrophoneStatus::Granted);
    EXPECT_TRUE(mic->request());
  }
  {
    // The server lets the client in but has nothing to record from. That is NotDetermined rather
    // than Denied, since nobody refused, yet a request still cannot succeed.
    PulseServer server({.sinks = false, .source = false, .cookie_auth = true});
    ::setenv("PULSE_COOKIE", server.cookie().c_str(), 1);
    auto mic = microphone_at(server.address());
    EXPECT_EQ(mic->status(), MicrophoneStatus::NotDetermined);
    EXPECT_FALSE(mic->request());
  }
}

// The connection a status query keeps for the next one follows the server.
TEST(MicrophoneAccess, AKeptConnectionNoticesTheServerGoing) {
  // Declared outside the block so that the client outlives the server, which stops when the block
  // ends.
  std::shared_ptr<platform::MicrophoneAccess> mic;
  {
    PulseServer server({.sinks = false, .source = true, .cookie_auth = true});
    ::setenv("PULSE_COOKIE", server.cookie().c_str(), 1);
    mic = microphone_at(server.address());
    EXPECT_EQ(mic->status(), MicrophoneStatus::Granted);
    EXPECT_EQ(mic->status(), MicrophoneStatus::Granted);
  }
  // Asked twice, because the first query may still meet the dead connection while the second must
  // start afresh. Neither may repeat the old Granted.
  EXPECT_EQ(mic->status(), MicrophoneStatus::NotDetermined);
  EXPECT_EQ(mic->status(), MicrophoneStatus::NotDetermined);
}

// The UI thread polls while a pool thread requests: every caller gets the
// server's answer, each from the one thread that talks to the server.
TEST(MicrophoneAccess, PollsAndRequestsFromSeveralThreadsAllAnswer) {
  PulseServer server({.sinks = false, .source = true, .cookie_auth = true});
  ::setenv("PULSE_COOKIE", server.cookie().c_str(), 1);
  auto mic = microphone_at(server.address());
  // Makes sure the server answers before the threads start, so a lower count below points to the
  // concurrent calls and not to a server that never came up.
  ASSERT_EQ(mic->status(), MicrophoneStatus::Granted);
  constexpr int kRounds = 20;
  // Several threads add to these counters, hence atomics. Each comparison or request adds 1 when
  // it succeeds and 0 otherwise, so a single failed call shows in the totals.
  std::atomic<int> granted{0}, requested{0};
  std::vector<std::thread> callers;
  for (int poller = 0; poller < 2; ++poller)
    callers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) granted += mic->status() == MicrophoneStatus::Granted;
    });
  callers.emplace_back([&] {
    for (int i = 0; i < kRounds / 4; ++i) requested += mic->request();
  });
  // The threads hold references to locals of this test, so they must finish before the totals are
  // read and the locals go.
  for (auto& caller : callers) caller.join();
  // Two pollers of 20 rounds make 40 grants, and the requester makes 20 / 4 = 5.
  EXPECT_EQ(granted.load(), 2 * kRounds);
  EXPECT_EQ(requested.load(), kRounds / 4);
}

TEST(MicrophoneAccess, ARefusedCookieIsDenied) {
  PulseServer server({.sinks = false, .source = true, .cookie_auth = true});
  if (!server.runs_as_other_user()) GTEST_SKIP() << "a same-user client is let in whatever its cookie";
  ::setenv("PULSE_COOKIE", server.wrong_cookie().c_str(), 1);
  auto mic = microphone_at(server.address());
  // A server that answers but turns the client away is told apart from one that cannot be reached,
  // which would be NotDetermined.
  EXPECT_EQ(mic->status(), MicrophoneStatus::Denied);
  EXPECT_FALSE(mic->request());
}

TEST(MicrophoneAccess, NoServerOrASilentOneIsNotDetermined) {
  TempDir dir;
  // The folder is new and holds no such socket, so connecting fails at once.
  EXPECT_EQ(microphone_at("unix:" + (dir / "nobody-here").string())->status(), MicrophoneStatus::NotDetermined);

  // A socket that takes connections into its queue and never says a word.
  const auto path = (dir / "silent").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy adds no terminator; the zeroed addr and the byte left free at the end supply it.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes a connection into the backlog without any accept, so the client connects
  // and then waits for a reply that never comes. Only its own time limit can end the query.
  ASSERT_EQ(::listen(fd, 8), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(microphone_at("unix:" + path)->status(), MicrophoneStatus::NotDetermined);
  // libpulse's own reply limit is tens of seconds; ours ends well before.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ::close(fd);
}

TEST(MicrophoneAccess, NoServerIsStartedForTheQuery) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  ::unsetenv("PULSE_RUNTIME_PATH");
  ::unsetenv("DISPLAY");
  // No address is given, so libpulse works out its default. With the variables above pointing at
  // an empty folder, it finds no server, which is when it might start one.
  auto mic = platform::sound_server_microphone();
  EXPECT_EQ(mic->status(), MicrophoneStatus::NotDetermined);
  EXPECT_FALSE(mic->request());
  // A spawned server would start in the background; this gives it time to create its files before
  // they are looked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A spawned server would have left its socket and pid file in the runtime folder.
  EXPECT_FALSE(std::filesystem::exists(home / "pulse" / "native")) << "a sound server was spawned";
  EXPECT_FALSE(std::filesystem::exists(home / "pulse" / "pid")) << "a sound server was spawned";
}

// A program on PATH that writes its arguments where the test reads them.
void recording_program(const TempDir& bin, const std::string& name, const std::filesystem::path& record) {
  // The script needs only /bin/sh by its full path and the shell's echo, so it runs even though
  // PATH holds nothing but bin. $* joins the arguments, and with none the line ends in a space:
  // "pavucontrol ".
  testing::write_text(bin / name, "#!/bin/sh\necho \"" + name + " $*\" > " + record.string() + "\n");
  std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
}

// The command answers without waiting for the program it starts, so the record is polled for,
// every 20 ms for up to 20 seconds. On timeout the empty string comes back and fails the caller's
// comparison.
std::string wait_for_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) {
      const auto text = testing::read_text(path);
      // The shell creates the file before echo writes to it, so an empty file means the program is
      // still at work.
      if (!text.empty()) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(OpenSettingsPane, KindsAndTheSoundSettingsPrograms) {
  TempDir bin, out;
  ::setenv("PATH", bin.path().c_str(), 1);
  TestHost host;
  const auto& table = commands::command_table();
  // These run while bin is still empty, which is why even microphone is refused. Kinds are
  // case-sensitive: "Screen" is unknown, while "screen" is known but has nothing to open.
  const std::pair<const char*, std::string> refusals[] = {
      {"Screen", rejected("Unknown permission kind: Screen")},
      {"", rejected("Unknown permission kind: ")},
      {"screen", rejected("Nothing to open: screen needs no permission on this system")},
      {"accessibility", rejected("Nothing to open: accessibility needs no permission on this system")},
      {"microphone", rejected("No sound settings application found")},
  };
  for (const auto& [kind, answer] : refusals)
    EXPECT_EQ(host.call(table, "open_settings_pane", {{"kind", kind}}), answer) << kind;

  recording_program(bin, "pavucontrol", out / "pavucontrol");
  EXPECT_EQ(host.call(table, "open_settings_pane", {{"kind", "microphone"}}), ok(nullptr));
  EXPECT_EQ(wait_for_file(out / "pavucontrol"), "pavucontrol \n");

  // Both programs are now on PATH and the GNOME one must win, started with the argument "sound".
  // It has its own record file, so the earlier record cannot be mistaken for it.
  recording_program(bin, "gnome-control-center", out / "gnome");
  EXPECT_EQ(host.call(table, "open_settings_pane", {{"kind", "microphone"}}), ok(nullptr));
  EXPECT_EQ(wait_for_file(out / "gnome"), "gnome-control-center sound\n");
}

}  // namespace
}  // namespace kiru::permissions
