// Screen images: the cost of capture_screen's steps and of a running watch.
// Prints figures only, never fails.
//
//   resize   2880x1800 -> 1728x1080 on one core (p50), beside ImageMagick's
//            Lanczos resize of the same picture (time, mean difference)
//   encode   a 1728x1080 picture at quality 92, beside cjpeg -sample 1x1
//            (time, size)
//   grab     on an Xvfb of its own at 1920x1080 and 2880x1800: MIT-SHM and
//            plain GetImage, then the whole grab (list, grab, fit, encode,
//            Base64) p50
//   watch    a screen watch of the 1920x1080 screen for KIRU_BENCH_WATCH_SECONDS
//            (default 60): share of one core and memory above idle
//
// Targets: capture 1920x1080 <= 30 ms and 2880x1800 <= 60 ms p50, resize
// <= 25 ms, encoder <= 1.1x cjpeg's time and size within 1 %, watch <= 3 %
// of a core and <= 64 MB.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ai/vision/screen_grab.h"
#include "ai/vision/screen_watch.h"
#include "core/encoding/base64.h"
#include "formats/image/jpeg_encode.h"
#include "formats/image/lanczos.h"
#include "shell/platform/screen_capture.h"

// Times image resizing, JPEG encoding, screen grabs and a running screen watch, and prints the
// figures beside those of outside tools where these are installed. The resize and encode parts
// work on a synthetic picture and exchange PPM files with the tools through a temporary directory.
// The grab and watch parts need an X server, which Server starts and whose display name they
// receive with a screen number appended. Short steps are repeated and reported as a median, while
// the watch is sampled over a long stretch from the main thread.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes the vector by value because it sorts it. For an even count this is the upper of the two
// middle values: with 20 runs, v[10], the eleventh smallest. An empty list gives 0.
double p50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f();
    times.push_back(ms_since(t));
  }
  return p50(times);
}

// Text-like strokes, gradients and noise, as B, G, R, X.
Bytes busy_picture(int w, int h) {
  Bytes b(static_cast<std::size_t>(w) * h * 4);
  // The fixed seed gives the same picture on each run, so times and file sizes can be compared
  // between runs.
  std::mt19937 random(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &b[(static_cast<std::size_t>(y) * w + x) * 4];
      // Strokes are 3 pixels wide and repeat every 15 columns, in bands 9 rows high that repeat
      // every 27 rows.
      const bool stroke = (x / 3) % 5 == 0 && (y / 9) % 3 == 0;
      // The blue gradient falls from 200 at the left edge to 81 at the right edge of a 2880-pixel
      // row; green rises from 180 to 239 down the picture, so neither leaves the byte range.
      p[0] = stroke ? 20 : static_cast<std::uint8_t>(200 - x * 120 / w);
      p[1] = stroke ? 20 : static_cast<std::uint8_t>(180 + y * 60 / h);
      p[2] = stroke ? 20 : static_cast<std::uint8_t>(230 - (random() & 15));
      p[3] = 255;
    }
  return b;
}

void write_ppm(const fs::path& file, const Bytes& bgrx, int w, int h) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  // PPM stores R, G, B, so the first three bytes are written in reverse and the fourth is dropped.
  for (std::size_t i = 0; i < bgrx.size(); i += 4) out.put(bgrx[i + 2]).put(bgrx[i + 1]).put(bgrx[i]);
}

Bytes read_ppm_rgb(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Exactly one whitespace byte separates the header from the pixels. Left unread, it would shift
  // all samples by one byte.
  in.get();
  Bytes rgb(static_cast<std::size_t>(w) * h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // A missing or truncated file leaves the stream failed and yields an empty result, which the
  // caller sees as a size mismatch.
  return in ? rgb : Bytes{};
}

// The time includes starting the shell and the program. Any status other than 0 gives -1, which
// callers read as the tool being unavailable.
double run_ms(const std::string& command) {
  const auto t = Clock::now();
  const int rc = std::system(command.c_str());
  return rc == 0 ? ms_since(t) : -1;
}

void bench_resize(const fs::path& dir) {
  const int w = 2880, h = 1800, nw = 1728, nh = 1080;
  const Bytes src = busy_picture(w, h);
  Bytes out;
  // The first write to freshly allocated memory costs page faults; this untimed call takes them,
  // and the timed runs reuse the same buffer.
  kiru::image::resize_lanczos3_into(src, w, h, nw, nh, out);  // warm: the output's pages
  const double ours = median_ms(15, [&] { kiru::image::resize_lanczos3_into(src, w, h, nw, nh, out); });
  std::printf("resize 2880x1800 -> 1728x1080: %.1f ms p50 (target <= 25 ms)\n", ours);

  write_ppm(dir / "in.ppm", src, w, h);
  // The exclamation mark makes ImageMagick produce exactly this size instead of keeping the aspect
  // ratio, so the pixel counts can match.
  const double im = run_ms("convert-im6.q16 " + (dir / "in.ppm").string() +
                           " -filter Lanczos -resize 1728x1080! " + (dir / "im.ppm").string() + " 2>/dev/null");
  const Bytes theirs = read_ppm_rgb(dir / "im.ppm");
  if (im < 0 || theirs.size() != static_cast<std::size_t>(nw) * nh * 3) {
    std::printf("  ImageMagick: not available\n");
    return;
  }
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < theirs.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) {
      // Their samples are R, G, B and ours B, G, R, X, so channel c pairs with our byte 2 - c:
      // red, c = 0, with byte 2. The mean is taken over samples, three per pixel.
      const int d = std::abs(int(theirs[i * 3 + c]) - int(out[i * 4 + (2 - c)]));
      total += d;
      worst = std::max(worst, d);
    }
  std::printf("  ImageMagick -filter Lanczos: %.0f ms (whole process); mean difference %.3f levels, max %d\n", im,
              total / static_cast<double>(theirs.size()), worst);
}

void bench_encode(const fs::path& dir) {
  const int w = 1728, h = 1080;
  const Bytes src = busy_picture(w, h);
  std::size_t size = 0;
  // The byte count is kept from the last run; value() relies on the encoder succeeding.
  const double ours = median_ms(15, [&] { size = kiru::image::encode_jpeg_bgrx(src, w, h).value().size(); });
  std::printf("encode 1728x1080 at quality 92: %.1f ms p50, %zu bytes\n", ours, size);
  write_ppm(dir / "enc.ppm", src, w, h);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i)
    times.push_back(run_ms("cjpeg -quality 92 -sample 1x1 -outfile " + (dir / "c.jpg").string() + " " +
                           (dir / "enc.ppm").string()));
  if (times[0] < 0) {
    std::printf("  cjpeg: not available\n");
    return;
  }
  // The comparison is relative to cjpeg: 101,000 bytes of ours against 100,000 of theirs prints
  // +1.00 %.
  const auto theirs = fs::file_size(dir / "c.jpg");
  std::printf("  cjpeg -quality 92 -sample 1x1: %.1f ms p50 (whole process, PPM read included), %ju bytes; "
              "ours/cjpeg time %.2f, size %+.2f %%\n",
              p50(times), static_cast<std::uintmax_t>(theirs), ours / p50(times),
              100.0 * (static_cast<double>(size) - theirs) / theirs);
}

// An Xvfb of our own with two screens; its display name, or "".
struct Server {
  // Zero means that no server is running. The destructor depends on this, because kill with pid 0
  // would signal this program's own process group.
  pid_t pid = 0;
  std::string display;
  Server() {
    int fds[2];
    // A plain pipe is inherited across the spawn, so the descriptor number given to -displayfd is
    // valid in the child, where Xvfb writes the display number it chose.
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                     "-screen", "1", "2880x1800x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawnp needs a null-terminated array; its pointers refer to the strings in args, which
    // must stay unchanged until the spawn.
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
    // Our copy of the write end has to go, or a server that dies early would never produce end of
    // file and the read loop would sit out its 20-second poll.
    close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (pid && poll(&ready, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~Server() {
    if (pid) {
      kill(pid, SIGTERM);
      // Waiting after the signal reaps the server, so no zombie remains and it is gone before the
      // program moves on.
      waitpid(pid, nullptr, 0);
    }
  }
};

void bench_grab(const std::string& display, const char* label) {
  // Both transfer methods are timed on the same screen, each with a capture layer of its own.
  for (bool shm : {true, false}) {
    auto layer = kiru::platform::x11_screen_capture(display, shm);
    auto displays = layer->list_displays();
    if (!displays || displays->empty()) {
      std::printf("grab %s: no display (%s)\n", label, displays ? "empty" : displays.error().c_str());
      return;
    }
    const auto d = displays->front();
    const double grab = median_ms(20, [&] {
      (void)layer->grab(d, [](const kiru::platform::GrabbedPixels&) -> kiru::Result<void> { return {}; });
    });
    const double whole = median_ms(20, [&] { (void)kiru::capture::grab_display_blocking(*layer, std::nullopt); });
    std::printf("grab %s %ux%u, %s: grab %.1f ms, whole capture %.1f ms p50\n", label, d.width, d.height,
                shm ? "MIT-SHM" : "GetImage", grab, whole);
  }
  // The steps after the grab, on the same size.
  auto layer = kiru::platform::x11_screen_capture(display);
  // The loop above has returned already if this display listed no screens, hence the unchecked
  // value and front.
  const auto d = layer->list_displays().value().front();
  const auto fitted = kiru::capture::fit_within_limits(d.width, d.height);
  const Bytes src = busy_picture(static_cast<int>(d.width), static_cast<int>(d.height));
  Bytes resized;
  // An unchanged width means the picture already fits: the resize is reported as 0 and the encoder
  // gets the source pixels directly.
  const double resize = fitted.width == d.width
                            ? 0.0
                            : median_ms(10, [&] {
                                kiru::image::resize_lanczos3_into(src, d.width, d.height, fitted.width, fitted.height,
                                                                  resized);
                              });
  const Bytes& fitted_pixels = fitted.width == d.width ? src : resized;
  Bytes jpeg;
  const double encode = median_ms(10, [&] { jpeg = kiru::image::encode_jpeg_bgrx(fitted_pixels, fitted.width, fitted.height).value(); });
  const double base64 = median_ms(10, [&] { (void)kiru::encoding::data_url("image/jpeg", jpeg); });
  std::printf("  after the grab (a busy picture): resize %.1f ms, encode %.1f ms, Base64 %.2f ms\n", resize, encode,
              base64);
}

// User and system time of the whole process, so the I/O thread and the pool threads count as well
// as the sampling loop.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// Resident memory from the kernel's VmRSS line, in KiB, or 0 when that line cannot be found.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

void bench_watch(const std::string& display) {
  const char* env = std::getenv("KIRU_BENCH_WATCH_SECONDS");
  // Text that is not a number becomes 0 through atoi and is raised to 1, so the watch lasts at
  // least a second.
  const int seconds = env ? std::max(1, std::atoi(env)) : 60;
  boost::asio::io_context io;
  boost::asio::thread_pool pool(4);
  auto state = std::make_shared<kiru::capture::ScreenWatchState>();
  kiru::capture::CaptureServices services;
  services.layer = kiru::platform::x11_screen_capture(display);
  kiru::capture::complete(services, [] { return true; });
  services.io = io.get_executor();
  services.blocking = pool.get_executor();
  // The baseline is read after the pool and the capture services exist, so the later difference
  // leaves out what they had already made resident.
  const long idle = rss_kib();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  long peak = idle;
  (void)kiru::capture::start_screen_watch(state, services, std::nullopt);
  // The guard keeps io.run() from returning whenever the watch momentarily has nothing queued.
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  // Memory is sampled ten times a second, 600 samples for the default 60 seconds; a peak shorter
  // than the interval can be missed.
  for (int i = 0; i < seconds * 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peak = std::max(peak, rss_kib());
  }
  const double wall = ms_since(t0) / 1000;
  const double cpu = cpu_seconds() - cpu0;
  // Whether the watch survived is read before stop, under the same access to the shared state,
  // since stopping would change the answer.
  const auto frames = state->watch.with([](kiru::capture::ScreenWatch& w) {
    const bool ok = w.active && !w.error;
    w.stop();
    return ok;
  });
  // The watch has been told to stop by now. Ending the I/O loop and joining both its thread and
  // the pool lets their work finish before the locals they use are destroyed.
  guard.reset();
  io.stop();
  runner.join();
  pool.join();
  std::printf("watch 1920x1080 for %.0f s: %.2f %% of one core, memory above idle %.1f MB at peak (%s)\n", wall,
              100 * cpu / wall, (peak - idle) / 1024.0, frames && *frames ? "watching to the end" : "stopped early");
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kiru-capture-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bench_resize(dir);
  bench_encode(dir);
  {
    Server server;
    if (server.display.empty()) {
      std::printf("grab: Xvfb did not start\n");
    } else {
      // The suffix selects the X screen: .0 is the 1920x1080 one and .1 the 2880x1800 one, in the
      // order given to Xvfb.
      bench_grab(server.display + ".0", "1920x1080");
      bench_grab(server.display + ".1", "2880x1800");
      bench_watch(server.display + ".0");
    }
  }
  fs::remove_all(dir);
  return 0;
}
