// The audiotee helper alone, on a private PulseAudio server per test: the
// rate and level of what it records from the default output's monitor, and
// how it ends (no server, bad arguments, closed output, parent gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/pulse_server.h"

namespace kiru::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAudiotee = KIRU_AUDIOTEE_PATH;
constexpr std::size_t kBlock = 8192;

double rms_level(const std::vector<std::uint8_t>& bytes) {
  double sum = 0;
  std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    auto s = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    sum += static_cast<double>(s) * s;
  }
  return n ? std::sqrt(sum / n) / 32767.0 : 0.0;
}

TEST(Audiotee, RecordsTheDefaultMonitorAtTheAskedRateAndLevel) {
  PulseServer pulse;
  pulse.play_tone(PulseServer::kSpeakers, 440, 0.5);
  ChildProcess tee({kAudiotee, "--sample-rate", "16000"}, pulse.env());
  // The first block, then wait until the tone is in what arrives.
  auto first = tee.read_stdout(kBlock, 20s);
  ASSERT_EQ(first.size(), kBlock) << tee.read_stderr(100ms);
  std::vector<std::uint8_t> block;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    block = tee.read_stdout(kBlock, 5s);
    ASSERT_EQ(block.size(), kBlock);
  } while (rms_level(block) < 0.1 && std::chrono::steady_clock::now() < deadline);
  EXPECT_NEAR(rms_level(block), 0.5 / std::sqrt(2.0), 0.1 * 0.5 / std::sqrt(2.0));

  // The rate, read from the recording itself rather than from the clock (a
  // busy machine delays delivery, never the samples): at 16,000 samples a
  // second one cycle of the tone spans 16,000 / 440 samples. The median span
  // between rising zero crossings stays put through a gap should the player
  // fall behind.
  std::vector<std::uint8_t> recorded;
  for (int i = 0; i < 8; ++i) {
    auto more = tee.read_stdout(kBlock, 5s);
    ASSERT_EQ(more.size(), kBlock);
    recorded.insert(recorded.end(), more.begin(), more.end());
  }
  std::vector<std::size_t> spans;
  std::size_t last_rise = 0;
  for (std::size_t i = 1; i < recorded.size() / 2; ++i) {
    auto sample = [&](std::size_t k) { return static_cast<std::int16_t>(recorded[2 * k] | (recorded[2 * k + 1] << 8)); };
    if (sample(i - 1) < 0 && sample(i) >= 0) {
      if (last_rise) spans.push_back(i - last_rise);
      last_rise = i;
    }
  }
  ASSERT_GT(spans.size(), 100u);
  std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
  EXPECT_NEAR(static_cast<double>(spans[spans.size() / 2]), 16000.0 / 440.0, 0.05 * 16000.0 / 440.0);
}

TEST(Audiotee, NoServerIsOneLineAndStatusOne) {
  TempDir dir;
  ChildProcess tee({kAudiotee, "--sample-rate", "24000"}, {"PULSE_SERVER=unix:" + (dir / "none").string()});
  EXPECT_EQ(tee.wait_exit(20s), 1);
  EXPECT_TRUE(tee.read_stdout(1, 1s).empty());
  auto text = tee.read_stderr(1s);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(Audiotee, BadArgumentsAreStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--sample-rate"}, {"--sample-rate", "0"}, {"--sample-rate", "abc"}, {"--sample-rate", "16000x"},
      {"--sample-rate", "400000"}, {"--sample-rate", "-1"}, {"--bogus"}, {"24000"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{kAudiotee};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tee(argv, {"PULSE_SERVER=unix:/nonexistent"});
    EXPECT_EQ(tee.wait_exit(10s), 2) << args.back();
    EXPECT_TRUE(tee.read_stdout(1, 1s).empty());
  }
}

TEST(Audiotee, EndsWhenItsOutputCloses) {
  PulseServer pulse;  // an idle sink's monitor still delivers silence
  ChildProcess tee({kAudiotee}, pulse.env());
  ASSERT_EQ(tee.read_stdout(kBlock, 20s).size(), kBlock);
  tee.close_stdout();
  EXPECT_EQ(tee.wait_exit(20s), 0);
}

TEST(Audiotee, LosingTheServerIsStatusOne) {
  PulseServer pulse;
  ChildProcess tee({kAudiotee}, pulse.env());
  ASSERT_EQ(tee.read_stdout(kBlock, 20s).size(), kBlock);
  pulse.exit_server();
  // Whatever was buffered may still come; then it ends.
  while (tee.read_stdout(kBlock, 5s).size() == kBlock) {
  }
  EXPECT_EQ(tee.wait_exit(20s), 1);
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(Audiotee, EndsWithItsParent) {
  PulseServer pulse;
  // A parent that starts it with its output to nowhere, says its pid, waits.
  auto diagnostics = pulse.folder() / "tee.err";
  ChildProcess parent({"sh", "-c", "\"$0\" >/dev/null 2>\"$1\" & echo $!; exec sleep 600", kAudiotee,
                       diagnostics.string()},
                      pulse.env());
  std::string text;
  while (text.find('\n') == std::string::npos) {
    auto byte = parent.read_stdout(1, 10s);
    ASSERT_EQ(byte.size(), 1u);
    text += static_cast<char>(byte[0]);
  }
  pid_t tee = std::atoi(text.c_str());
  ASSERT_GT(tee, 0);
  // Once it records, it has tied itself to its parent.
  auto ready = std::chrono::steady_clock::now() + 20s;
  while (read_text(diagnostics).find("recording") == std::string::npos && std::chrono::steady_clock::now() < ready)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(read_text(diagnostics).find("recording"), std::string::npos);
  parent.kill();
  ASSERT_TRUE(parent.wait_exit(10s).has_value());
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!process_gone(tee) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(process_gone(tee));
}

}  // namespace
}  // namespace kiru::testing
