// Embedded asset lookups: the index alone, lookup with brotli decoding, and the
// resolver with and without its fallbacks, on the test fixture and, when the
// UI was built before this binary, on the real UI table.

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "shell/assets/asset_resolver.h"
#include "shell/assets/embedded_assets.h"

// Times asset table lookups through Google Benchmark, on one table that is always registered and
// on a second that joins only when it has entries. Registration in main hands each table to
// register_for, which pairs it with the timing functions and with fixed or computed paths. Those
// functions prepare keys and requests before their timed loops, so that setup stays out of the
// figures. Nothing is measured until main calls RunSpecifiedBenchmarks, which therefore has to
// follow the registrations.
KIRU_DECLARE_ASSET_TABLE(kiru_bench_fixture);
KIRU_DECLARE_ASSET_TABLE(kiru_web);

namespace {

using kiru::assets::AssetRequest;
using kiru::assets::EmbeddedAssetTable;

// Copies the paths into owned strings first, then looks up one per iteration in rotation. The
// table must have entries, because keys[i] is read before the wrap check.
void find_every_entry(benchmark::State& state, const EmbeddedAssetTable& table) {
  std::vector<std::string> keys;
  for (const auto& entry : table.entries) keys.emplace_back(entry.path);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.SetLabel(std::to_string(keys.size()) + " entries");
}

void find_missing(benchmark::State& state, const EmbeddedAssetTable& table) {
  const std::string key = "/assets/not-in-the-table-12345678.js";
  for (auto _ : state) benchmark::DoNotOptimize(table.find(key));
}

// The untimed find supplies the decoded size for the throughput figure; a path without an entry is
// still timed but reports no bytes per second.
void lookup(benchmark::State& state, const EmbeddedAssetTable& table, std::string path) {
  const auto* entry = table.find(path);
  for (auto _ : state) benchmark::DoNotOptimize(kiru::assets::lookup_asset(table, path));
  if (entry != nullptr) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->decoded_size));
}

void resolve(benchmark::State& state, const EmbeddedAssetTable& table, std::string path) {
  const AssetRequest request{std::move(path), "app://localhost"};
  for (auto _ : state) benchmark::DoNotOptimize(kiru::assets::resolve_asset(table, request));
}

// Returns a pointer into the table's own entries, the first one on equal sizes, or null for an
// empty table.
const kiru::assets::AssetEntry* largest_entry(const EmbeddedAssetTable& table) {
  const auto it = std::max_element(table.entries.begin(), table.entries.end(),
                                   [](const auto& a, const auto& b) { return a.decoded_size < b.decoded_size; });
  return it == table.entries.end() ? nullptr : &*it;
}

void register_for(const std::string& name, const EmbeddedAssetTable& table) {
  // std::cref keeps the stored benchmark arguments from copying the table, so the table has to
  // outlive the run.
  benchmark::RegisterBenchmark((name + "/find_every_entry").c_str(), find_every_entry, std::cref(table));
  benchmark::RegisterBenchmark((name + "/find_missing").c_str(), find_missing, std::cref(table));
  benchmark::RegisterBenchmark((name + "/lookup_index_html").c_str(), lookup, std::cref(table), "/index.html");
  if (const auto* big = largest_entry(table)) {
    benchmark::RegisterBenchmark((name + "/lookup_largest " + std::string(big->path)).c_str(), lookup,
                                 std::cref(table), std::string(big->path));
  }
  benchmark::RegisterBenchmark((name + "/resolve_root").c_str(), resolve, std::cref(table), "/");
  benchmark::RegisterBenchmark((name + "/resolve_all_fallbacks").c_str(), resolve, std::cref(table), "/notes");
}

}  // namespace

int main(int argc, char** argv) {
  register_for("fixture", kiru_bench_fixture_asset_table());
  if (!kiru_web_asset_table().entries.empty()) register_for("web_ui", kiru_web_asset_table());
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever remains is a mistyped option
  // and ends the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
