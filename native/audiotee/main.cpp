// audiotee: records what the computer plays (the default output's monitor of
// a PulseAudio-compatible server) and writes it to standard output as raw
// signed 16-bit little-endian mono PCM at the requested rate, in whole
// 8,192-byte blocks. Nothing else ever goes to standard output; diagnostics
// are lines on standard error.
//
//   audiotee [--sample-rate N]      (N in Hz, 1 to 384000; 24000 when absent)
//
// Exit status: 0 when the reader closed our output, 1 when the sound server
// is missing or lost (after one line on standard error), 2 on bad arguments.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBlockBytes = 8192;
constexpr std::uint32_t kDefaultRate = 24000;
constexpr std::uint32_t kMaxRate = 384000;  // the server's own limit
constexpr int kExitOutputClosed = 0;
constexpr int kExitServer = 1;
constexpr int kExitUsage = 2;

int usage(const char* why) {
  std::fprintf(stderr, "audiotee: %s\nusage: audiotee [--sample-rate N]\n", why);
  return kExitUsage;
}

bool parse_rate(std::string_view text, std::uint32_t& rate) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > kMaxRate) return false;
  rate = value;
  return true;
}

// Writes the whole block; false once the reader has gone (or output fails).
bool write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t rate = kDefaultRate;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--sample-rate") {
      if (i + 1 >= argc) return usage("--sample-rate needs a value");
      if (!parse_rate(argv[++i], rate)) return usage("--sample-rate must be a whole number from 1 to 384000");
    } else {
      return usage("unknown argument");
    }
  }

  // A reader that goes away is seen as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Whoever started us owns the capture: end with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);

  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = rate;
  spec.channels = 1;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = kBlockBytes;

  int err = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, "audiotee", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "system audio", &spec, nullptr, &attr, &err);
  if (!stream) {
    std::fprintf(stderr, "audiotee: cannot record the default output's monitor: %s\n", pa_strerror(err));
    return kExitServer;
  }
  std::fprintf(stderr, "audiotee: recording the default output's monitor at %u Hz\n", static_cast<unsigned>(rate));

  static std::uint8_t block[kBlockBytes];
  for (;;) {
    if (pa_simple_read(stream, block, sizeof block, &err) < 0) {
      std::fprintf(stderr, "audiotee: lost the sound server: %s\n", pa_strerror(err));
      pa_simple_free(stream);
      return kExitServer;
    }
    if (!write_all(block, sizeof block)) {
      pa_simple_free(stream);
      return kExitOutputClosed;
    }
  }
}
