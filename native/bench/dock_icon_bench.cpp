// The task-bar icon from the largest picture accepted: load_dock_icon of a
// 4,096 x 4,096 gradient PNG (under 4 MB), decode, fit to 512 x 512 and
// re-encode. Prints figures only, never fails.
//
// Targets: <= 400 ms per icon, peak memory <= 200 MB.

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "formats/image/png_encode.h"
#include "windows/dock_preferences/dock_icon.h"

namespace {

std::filesystem::path make_gradient_png() {
  constexpr std::uint32_t side = 4096;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      auto* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      p[0] = static_cast<std::uint8_t>(x / 16);
      p[1] = static_cast<std::uint8_t>(y / 16);
      p[2] = static_cast<std::uint8_t>((x + y) / 32);
      p[3] = 255;
    }
  auto png = kiru::image::encode_png_rgba(rgba, side, side);
  auto path = std::filesystem::temp_directory_path() / "kiru-bench-dock-icon.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                               static_cast<std::streamsize>(png->size()));
  std::printf("source: %zu bytes\n", png->size());
  return path;
}

const std::filesystem::path& source() {
  static const auto path = make_gradient_png();
  return path;
}

void BM_LoadDockIcon(benchmark::State& state) {
  for (auto _ : state) {
    auto icon = kiru::dock_preferences::load_dock_icon(source());
    if (!icon) state.SkipWithError(icon.error().c_str());
    benchmark::DoNotOptimize(icon);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadDockIcon)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
