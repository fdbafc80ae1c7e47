// Audio capture figures (printed, never judged):
//  - the microphone's path: a minute of 48 kHz stereo in callbacks of 1,024
//    frames through the chunker and the ring, as CPU per second of audio and
//    the worst callback; beside it, sox converting the same minute to 24 kHz
//    mono 16-bit;
//  - audiotee recording 30 s from a private PulseAudio server: its CPU.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "listening/audio/mic_signal.h"
#include "support/child_process.h"
#include "support/pulse_server.h"

using namespace std::chrono_literals;

namespace {

// Measures audio capture cost in two parts and prints the results. The microphone part synthesises
// its input, pushes it through the chunker into the ring on the calling thread and reads that
// thread's CPU clock, then has sox convert the same samples as a child process. The second part
// plays a tone on a private sound server and reads what audiotee records from it. Child processes
// are charged through the resource usage of waited-for children, so each child must be waited for
// before its cost is read.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The kernel adds a child here only after it has ended and been waited for, so callers take a
// difference around a wait_exit. A child still running contributes nothing.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

void microphone_path() {
  constexpr std::uint32_t rate = 48000;
  constexpr int seconds = 60;
  constexpr std::size_t frames_per_callback = 1024;
  std::vector<float> input(static_cast<std::size_t>(rate) * seconds * 2);
  for (std::size_t i = 0; i < input.size() / 2; ++i) {
    input[2 * i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / rate);
    input[2 * i + 1] = 0.25f * std::sin(2.0f * 3.14159265f * 660.0f * static_cast<float>(i) / rate);
  }
  kiru::realtime::MicChunker chunker(kiru::realtime::MicSignalShape{2, rate});
  kiru::realtime::ChunkRing ring(kiru::realtime::kMicQueueChunks, chunker.chunk_length());
  std::vector<std::int16_t> taken;
  double worst = 0;
  std::size_t chunks = 0;
  const double cpu_start = thread_cpu_seconds();
  // The minute holds 2,880,000 frames, which makes 2,813 callbacks, the last with only 512 frames.
  // The ring is emptied after each push, outside the timed span but inside the CPU total.
  for (std::size_t at = 0; at < input.size(); at += frames_per_callback * 2) {
    auto n = std::min(frames_per_callback * 2, input.size() - at);
    auto t0 = std::chrono::steady_clock::now();
    chunker.push(std::span<const float>(input).subspan(at, n), [&](std::span<const std::int16_t> c) { ring.offer(c); });
    auto t1 = std::chrono::steady_clock::now();
    // A callback of 1,024 frames at 48 kHz stands for about 21.3 ms of sound, the time a real one
    // would have before the next.
    worst = std::max(worst, std::chrono::duration<double, std::micro>(t1 - t0).count());
    while (ring.take(taken, 0ms)) ++chunks;
  }
  const double cpu = thread_cpu_seconds() - cpu_start;
  std::printf("microphone path: %d s of 48 kHz stereo -> %zu chunks; CPU %.4f %% of a core per second of audio; "
              "worst callback of 1,024 frames %.1f us\n",
              seconds, chunks, 100.0 * cpu / seconds, worst);

  kiru::testing::TempDir dir;
  {
    // The inner scope closes the file, and so flushes it, before sox opens it.
    std::ofstream raw(dir / "in.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));
  }
  const double before = children_cpu_seconds();
  kiru::testing::ChildProcess sox({"sox", "-t", "raw", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                                   (dir / "in.raw").string(), "-t", "raw", "-r", "24000", "-c", "1", "-e", "signed",
                                   "-b", "16", (dir / "out.raw").string()});
  // The wait comes before the CPU reading below, since sox is counted only once it has been
  // reaped.
  auto status = sox.wait_exit(120s);
  if (status == 0)
    std::printf("sox, same minute to 24 kHz mono: CPU %.4f %% of a core per second of audio\n",
                100.0 * (children_cpu_seconds() - before) / seconds);
  else
    std::printf("sox did not run (status %d)\n", status.value_or(-1));
}

void audiotee_cpu() {
  kiru::testing::PulseServer pulse;
  pulse.play_tone(kiru::testing::PulseServer::kSpeakers, 440, 0.3);
  const double before = children_cpu_seconds();
  kiru::testing::ChildProcess tee({KIRU_AUDIOTEE_PATH, "--sample-rate", "24000"}, pulse.env());
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  while (std::chrono::steady_clock::now() - start < 30s) {
    auto got = tee.read_stdout(8192, 5s);
    // No data within five seconds ends the recording early; the averages still hold because they
    // divide by the measured time.
    if (got.empty()) break;
    bytes += got.size();
  }
  // With its reader gone, audiotee's next block fails to write and it exits with status 0. A block
  // is 4,096 samples, about 171 ms at 24 kHz, so this follows soon while sound data flows.
  tee.close_stdout();
  auto status = tee.wait_exit(20s);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Mono 16-bit at 24 kHz is 48,000 bytes per second, the rate to compare the printed one with.
  std::printf("audiotee, %.0f s at 24 kHz: %zu bytes (%.0f B/s), CPU %.3f %% of a core (exit %d)\n", wall, bytes,
              bytes / wall, 100.0 * (children_cpu_seconds() - before) / wall, status.value_or(-1));
}

}  // namespace

int main() {
  microphone_path();
  // Only this part needs a sound server, so an exception from it becomes a printed line and the
  // microphone figures above still stand.
  try {
    audiotee_cpu();
  } catch (const std::exception& e) {
    std::printf("audiotee: no private sound server (%s)\n", e.what());
  }
}
