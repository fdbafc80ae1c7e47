// System-audio capture with fake helpers (shell scripts in a temporary
// resource folder) and a recording sink: the arguments it gets, a late
// start, an early start then silence, reads handed over whole, an exit
// mid-capture, its diagnostics in the log, a missing helper, a refused
// handle; and no child left behind.
#include "listening/audio/system_audio.h"

#include <spawn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fstream>

#include "core/logging/log.h"
#include "core/runtime/runtime.h"
#include "listening/audio/exit_kill.h"
#include "listening/recording_sink.h"
#include "support/temp_files.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::RecordingSink;
using kiru::testing::TempDir;
using Seen = RecordingSink::Seen;

// Runs spawn_audiotee on real child processes and follows their life through /proc, where an entry
// lasts until the process is reaped. A fixture test writes a script with helper(), launches it
// with start(), waits on the RecordingSink for frames, warnings or ends, and mostly closes with
// stop_and_expect_wound_down(), which needs exactly one recorded helper. The pump works on the
// fixture's Runtime, so results are waited for before they are compared. Separate tests cover the
// splitting of diagnostic output into lines and the killing of helpers at exit.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  return !stat;  // reaped: no zombie either
}

// Polls until the process has been reaped or 20 seconds have passed. On a timeout it records a
// failure with the process's stat line, which shows its state, for instance a zombie, and the
// caller gets false.
bool wait_gone(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!process_gone(pid)) ADD_FAILURE() << kiru::testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  return process_gone(pid);
}

class SystemAudio : public ::testing::Test {
 protected:
  // Writes the helper script; `body` runs under /bin/sh.
  void helper(const std::string& body) {
    // This is the place below the resource folder where spawn_audiotee looks, as the path in the
    // error text of LaunchErrors shows.
    auto path = resources_ / "native-bin" / "audiotee";
    std::filesystem::create_directories(path.parent_path());
    kiru::testing::write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // The default of 5 seconds keeps the missing-signal warning out of tests that are not about it.
  // Those that are pass a shorter limit.
  Result<void> start(std::chrono::milliseconds no_signal_after = 5s) {
    SystemAudioOptions options;
    options.no_signal_after = no_signal_after;
    options.io = runtime_.io().get_executor();
    return spawn_audiotee(sink_, options, SystemAudioSource{resources_.path()});
  }
  pid_t helper_pid() {
    auto seen = sink_->seen();
    // Returns -1 when the sink holds no helper. Callers check for a positive pid before using it,
    // since a negative one has a special meaning for process calls.
    return seen.helpers.empty() ? -1 : seen.helpers.front()->pid();
  }
  // Kills the kept helper as a session's stop does, then checks the wind-down.
  void stop_and_expect_wound_down() {
    auto seen = sink_->seen();
    // A failed ASSERT returns from this function but not from the test that called it.
    ASSERT_EQ(seen.helpers.size(), 1u);
    pid_t pid = seen.helpers.front()->pid();
    kill_and_release(seen.helpers.front());
    // The snapshot shares ownership of the helper's handle. It is emptied here so that replacing
    // the sink below can release the last one.
    seen = {};
    ASSERT_TRUE(sink_->wait([](const Seen& s) { return s.ends > 0; }));
    sink_ = std::make_shared<RecordingSink>();  // drops the last handle
    EXPECT_TRUE(wait_gone(pid));
  }

  // Members are destroyed in reverse order: the fixture's sink handle goes first, then the runtime
  // with its threads, and the folder with the scripts last.
  TempDir resources_;
  Runtime runtime_{2, 1};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(SystemAudio, GetsItsRateAndHandsOverReadsWhole) {
  auto fifo = resources_ / "feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The arguments are written before cat opens the fifo, and exec makes cat take over the shell's
  // pid, so the recorded helper is the process that feeds the pump.
  helper("echo \"$@\" > '" + (resources_ / "args").string() + "'\nexec cat '" + fifo.string() + "'");
  ASSERT_TRUE(start().ok());
  // Opening a fifo for writing blocks until it has a reader, so once this returns the helper is
  // running and has already written its args file.
  std::ofstream feed(fifo, std::ios::binary);
  // Odd lengths stay whole: the sink, not the pump, deals with half samples.
  for (std::string piece : {"abc", "d", "efghi"}) {
    // The next piece is written after the previous one has been recorded. Without that wait two
    // pieces could arrive in one read, and the comparison with back() would fail.
    auto before = sink_->seen().frames.size();
    feed << piece << std::flush;
    ASSERT_TRUE(sink_->wait([&](const Seen& s) { return s.frames.size() > before; }));
    EXPECT_EQ(sink_->seen().frames.back(), std::vector<std::uint8_t>(piece.begin(), piece.end()));
  }
  EXPECT_EQ(kiru::testing::read_text(resources_ / "args"), "--sample-rate 24000\n");
  EXPECT_EQ(sink_->seen().no_signals, 0);
  EXPECT_EQ(sink_->seen().helpers.size(), 1u);
  // The helper's output ends: a breakdown, then the end.
  feed.close();
  ASSERT_TRUE(sink_->wait([](const Seen& s) { return s.ends > 0; }));
  // The closed fifo makes cat exit with success, yet this counts as a failure: a helper whose
  // output ends without having been told to stop is a breakdown.
  EXPECT_EQ(sink_->seen().failures, 1);
  EXPECT_EQ(sink_->seen().ends, 1);
  EXPECT_EQ(sink_->seen().misuse, 0);
  stop_and_expect_wound_down();
}

TEST_F(SystemAudio, HelperInheritsNoOtherDescriptor) {
  // A descriptor some other part of the app left inheritable.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // A descriptor made by dup2 does not have close-on-exec set, so 47 would reach the child unless
  // the launch closes it.
  ASSERT_EQ(::dup2(leaked, 47), 47);
  ::close(leaked);
  auto listing = resources_ / "fds";
  // The shell lists its own descriptors into a .part file and renames it afterwards. The rename is
  // atomic, so the polling loop sees either nothing or the full list.
  helper("for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done > '" + listing.string() + ".part'\nmv '" +
         listing.string() + ".part' '" + listing.string() + "'\nexec sleep 600");
  ASSERT_TRUE(start().ok());
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (kiru::testing::read_text(listing).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ::close(47);
  auto fds = kiru::testing::read_text(listing);
  // Standard input and output must still be there, which also proves that the listing worked.
  // Without this, an empty list would pass the check for 47.
  EXPECT_NE(fds.find("0\n1\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("47\n"), std::string::npos) << fds;
  stop_and_expect_wound_down();
}

TEST_F(SystemAudio, LateStartWarnsOnceThenFlows) {
  auto fifo = resources_ / "feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With no writer yet, cat blocks on opening the fifo. The helper is alive but silent, so the 100
  // ms limit passes.
  helper("exec cat '" + fifo.string() + "'");
  ASSERT_TRUE(start(100ms).ok());
  ASSERT_TRUE(sink_->wait([](const Seen& s) { return s.no_signals > 0; }));
  std::ofstream feed(fifo, std::ios::binary);
  feed << "late" << std::flush;
  ASSERT_TRUE(sink_->wait([](const Seen& s) { return !s.frames.empty(); }));
  // Read after the audio has arrived: the warning neither ended the capture nor came a second
  // time.
  EXPECT_EQ(sink_->seen().no_signals, 1);
  EXPECT_EQ(sink_->seen().failures, 0);
  stop_and_expect_wound_down();
}

TEST_F(SystemAudio, EarlyAudioThenSilenceNeverWarns) {
  helper("printf 'ab'\nexec sleep 600");
  // The 500 ms limit runs out during the 800 ms sleep below, so a timer that the first frame had
  // not disarmed would have warned by then.
  ASSERT_TRUE(start(500ms).ok());
  ASSERT_TRUE(sink_->wait([](const Seen& s) { return !s.frames.empty(); }));
  // Past the deadline with nothing more.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(sink_->seen().no_signals, 0);
  stop_and_expect_wound_down();
  EXPECT_EQ(sink_->seen().no_signals, 0);
}

TEST_F(SystemAudio, StopAnswerEndsTheReadingWithoutFailure) {
  // The script writes forever, so the end can't come from the helper. It must come from the sink's
  // answer to a frame.
  helper("while :; do printf 'abcd'; sleep 0.05; done");
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(sink_->wait([](const Seen& s) { return !s.frames.empty(); }));
  sink_->stop();
  ASSERT_TRUE(sink_->wait([](const Seen& s) { return s.ends > 0; }));
  EXPECT_EQ(sink_->seen().failures, 0);
  stop_and_expect_wound_down();
}

TEST_F(SystemAudio, ExitMidCaptureIsABreakdown) {
  helper("printf 'abcd'\nexit 3");
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(sink_->wait([](const Seen& s) { return s.ends > 0; }));
  EXPECT_EQ(sink_->seen().failures, 1);
  EXPECT_EQ(sink_->seen().ends, 1);
  // The bytes written just before the exit are still handed over, not lost with the process.
  EXPECT_FALSE(sink_->seen().frames.empty());
  stop_and_expect_wound_down();
}

TEST(HelperDiagnostics, LinesOfOneRead) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
  } cases[] = {
      {"first\r\nsecond", {"first", "second"}},
      {"one\n", {"one"}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},
      {"bad \xff byte\n", {"bad \xEF\xBF\xBD byte"}},
      {"", {}},
  };
  // A carriage return is dropped just before a line feed, so "a\rb" keeps its own. A last piece
  // without a line feed still counts as a line, two line feeds give two empty lines, and empty
  // input gives none. An invalid byte becomes U+FFFD, three bytes in UTF-8.
  for (const auto& c : cases) EXPECT_EQ(helper_diagnostic_lines(c.in), c.lines) << c.in;
}

TEST_F(SystemAudio, DiagnosticsReachTheLog) {
  auto logger = log::target(kCaptureLogTarget);
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // The pattern keeps the bare message and the empty end-of-line string adds nothing, so has() can
  // compare whole lines.
  ring->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::utc, ""));
  // The logger may outlive this test, so the ring added here is taken out again at the end.
  // Otherwise later messages would keep going into it.
  logger->sinks().push_back(ring);
  helper("printf 'first\\r\\nsecond' >&2\nexec sleep 600");
  ASSERT_TRUE(start().ok());
  auto deadline = std::chrono::steady_clock::now() + 20s;
  auto has = [&](const std::string& line) {
    auto lines = ring->last_formatted();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  while (!has("[audiotee] second") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Waiting for the second line is enough, because the first one is logged before it.
  EXPECT_TRUE(has("[audiotee] first"));
  EXPECT_TRUE(has("[audiotee] second"));
  stop_and_expect_wound_down();
  auto& sinks = logger->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), ring), sinks.end());
}

TEST_F(SystemAudio, LaunchErrors) {
  // No helper in the resource folder.
  auto missing = start();
  ASSERT_FALSE(missing.ok());
  // The whole text is compared, so the wording, the helper's full path and the system's reason are
  // all fixed here.
  EXPECT_EQ(missing.error(), "Échec du lancement d'audiotee (" + (resources_ / "native-bin/audiotee").string() +
                                 "): No such file or directory");
  // Not executable.
  helper("exit 0");
  ::chmod((resources_ / "native-bin/audiotee").c_str(), 0644);
  auto denied = start();
  ASSERT_FALSE(denied.ok());
  EXPECT_NE(denied.error().find("Permission denied"), std::string::npos) << denied.error();
  // No resource folder at all.
  SystemAudioOptions options;
  options.io = runtime_.io().get_executor();
  auto nowhere = spawn_audiotee(sink_, options, SystemAudioSource{});
  ASSERT_FALSE(nowhere.ok());
  EXPECT_TRUE(nowhere.error().starts_with("Impossible de localiser audiotee: ")) << nowhere.error();
  // The three failed launches left no trace in the sink: no handle to release and no end to wait
  // for, just the returned error.
  EXPECT_EQ(sink_->seen().ends, 0);
  EXPECT_TRUE(sink_->seen().helpers.empty());
}

TEST_F(SystemAudio, RefusedHandleKillsTheHelper) {
  helper("exec sleep 600");
  sink_->refuse_helper("poisoned lock: another task failed inside");
  auto started = start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "poisoned lock: another task failed inside");
  // The sink records the handle even though it refuses it, which is how the test learns the pid.
  pid_t pid = helper_pid();
  ASSERT_GT(pid, 0);
  sink_ = std::make_shared<RecordingSink>();
  // The test sends no kill of its own, and sleep 600 far outlasts the 20 seconds of wait_gone, so
  // the process can't be gone just by finishing.
  EXPECT_TRUE(wait_gone(pid));
}

// Starts a real child that would run for ten minutes and hands its pid to a HelperProcess. The
// strings are local arrays because posix_spawn takes pointers to writable characters.
std::shared_ptr<HelperProcess> sleeping_child() {
  pid_t pid = -1;
  char sleep_path[] = "/bin/sleep", seconds[] = "600";
  char* argv[] = {sleep_path, seconds, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ), 0);
  return std::make_shared<HelperProcess>(pid);
}

TEST(ExitKill, KillsTheSessionsAndTheChecksHelpersSkipsAPoisonedRecord) {
  RealtimeState realtime;
  AudioCheckState checks;
  auto live = sleeping_child(), checked = sleeping_child(), stuck = sleeping_child();
  (void)realtime.session->with([&](SessionRecord& r) { r.helper_process = live; });
  auto check_record = std::make_shared<SharedSession>();
  (void)check_record->with([&](SessionRecord& r) { r.helper_process = checked; });
  (void)checks.current.with([&](std::optional<RegisteredAudioCheck>& c) { c = RegisteredAudioCheck{"a", check_record}; });
  kill_helpers_at_exit(realtime, checks);
  // The pids are read before the handles are dropped. Resetting both the local handles and those
  // in the records leaves no owner behind, so the children can be reaped.
  pid_t live_pid = live->pid(), checked_pid = checked->pid();
  live.reset(), checked.reset();
  (void)realtime.session->with([](SessionRecord& r) { r.helper_process.reset(); });
  (void)check_record->with([](SessionRecord& r) { r.helper_process.reset(); });
  EXPECT_TRUE(wait_gone(live_pid));
  EXPECT_TRUE(wait_gone(checked_pid));

  // A record whose lock is poisoned is left alone, and the rest still runs.
  auto poisoned = std::make_shared<SharedSession>();
  (void)poisoned->with([&](SessionRecord& r) { r.helper_process = stuck; });
  // An exception thrown inside with() reaches the caller and leaves the record poisoned. The
  // helper was stored first, since later access would be refused.
  EXPECT_ANY_THROW((void)poisoned->with([](SessionRecord&) -> int { throw std::runtime_error("boom"); }));
  (void)checks.current.with([&](std::optional<RegisteredAudioCheck>& c) { c = RegisteredAudioCheck{"b", poisoned}; });
  kill_helpers_at_exit(realtime, checks);
  // The helper in the poisoned record survives the exit kill, so the test has to end it itself.
  EXPECT_FALSE(process_gone(stuck->pid()));
  stuck->kill();
}

}  // namespace
}  // namespace kiru::realtime
