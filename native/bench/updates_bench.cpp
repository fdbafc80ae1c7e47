// The self-updater's local work: checking the signature of a 100 MB archive
// (prehashed, the form minisign makes by default) and unpacking a release
// archive into a staging folder, syncing it and swapping it with the live
// application folder.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "app/updates/install.h"
#include "app/updates/signature.h"
#include "support/update_fixture.h"

namespace {

using namespace kiru;

std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(7);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

void BM_VerifyArchive100MB(benchmark::State& state) {
  testing::TempDir dir;
  testing::MinisignKey key;
  const auto file = dir / "update.tar.gz";
  testing::write_text(file, random_bytes(100u << 20));
  const auto pub = updates::parse_public_key(key.public_key());
  const auto sig = updates::parse_signature(key.sign(file));
  for (auto _ : state) {
    auto verified = updates::verify_file(file, *pub, *sig);
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (100 << 20));
}
BENCHMARK(BM_VerifyArchive100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// An application folder of about 60 MB: the executable, the PDF engine and
// a few hundred resource files.
void BM_UnpackAndSwap(benchmark::State& state) {
  testing::TempDir dir;
  const auto app = dir / "Kiru";
  testing::make_app_folder(app, "old");
  auto entries = testing::app_entries("Kiru", "new");
  entries[1].content = random_bytes(40u << 20);
  entries.back().content = random_bytes(15u << 20);
  for (int i = 0; i < 300; ++i) entries.push_back({"Kiru/resources/file" + std::to_string(i), random_bytes(16 << 10)});
  const auto archive = dir / "update.tar.gz";
  testing::write_tar_gz(archive, entries);
  for (auto _ : state) {
    auto staging = updates::Staging::create(app);
    if (!staging) {
      state.SkipWithError(staging.error().c_str());
      break;
    }
    auto installed = updates::install_archive(archive, app, *staging);
    if (!installed) state.SkipWithError(installed.error().c_str());
  }
}
BENCHMARK(BM_UnpackAndSwap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
