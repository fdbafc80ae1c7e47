#pragma once
// How far this process's resident memory rose during a stretch of a test:
// the kernel's peak (VmHWM) is reset to the current size at construction
// (writing "5" to /proc/self/clear_refs), and growth_mib() reads how far the
// peak has risen above that since. Bounds on memory are asserted with it as
// "stays below N MiB while M bytes arrive", never against a clock.

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kiru::testing {

// A sanitizer's shadow memory, red zones and quarantine of freed blocks make
// the resident size say nothing about the code's own use: bounds are asserted
// in the plain build only (the sanitized run still checks everything else).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryBoundsMeasurable = false;
#else
inline constexpr bool kMemoryBoundsMeasurable = true;
#endif

class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kib_ = status_kib("VmRSS:");
  }

  // Whether the kernel lets the peak be reset (a peak from before would
  // make every figure meaningless).
  bool usable() const { return start_kib_ > 0 && status_kib("VmHWM:") <= start_kib_ + 1024; }

  long growth_mib() const { return (status_kib("VmHWM:") - start_kib_) / 1024; }

 private:
  static long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
  }

  long start_kib_ = 0;
};

}  // namespace kiru::testing
