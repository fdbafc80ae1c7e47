// The dispatcher's own cost, without the web view: the name lookup over all
// of the UI's command names and over near misses, with the allocations it
// makes counted, and a call's round trip through a table (sync, and async
// through a real runtime).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/catalogue.h"
#include "app/command_table.h"
#include "core/commands/dispatch.h"
#include "core/runtime/runtime.h"
#include "core/state/guarded.h"

// Every allocation of the process, so a figure can show that a lookup makes none.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}
// Kept out of line so the compiler pairs each delete with its new, not with malloc.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kiru;
using namespace kiru::commands;
using Json = kiru::Json;

// Names copied out of the catalogue, so the lookup reads them as it reads a
// page's call: from memory, not from constants it could fold.
std::vector<std::string> catalogue_names() {
  std::vector<std::string> names;
  for (const auto& c : kCommandCatalogue) names.emplace_back(c.name);
  return names;
}

// Names that are not commands: same length with one byte off, the case
// changed, cut short, a byte added, and lengths the lookup never compares.
std::vector<std::string> near_misses() {
  std::vector<std::string> out;
  for (const auto& c : kCommandCatalogue) {
    std::string name(c.name);
    std::string last = name;
    last.back() ^= 0x01;
    std::string first = name;
    first.front() ^= 0x20;
    out.push_back(last);
    out.push_back(first);
    out.push_back(name.substr(0, name.size() - 1));
    out.push_back(name + " ");
  }
  out.emplace_back("qui");
  out.emplace_back(30, 'q');
  std::erase_if(out, [](const std::string& n) { return kCatalogueIndex.find(n) != kNoCommand; });
  return out;
}

void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void lookup_over(benchmark::State& state, const std::vector<std::string>& names) {
  std::size_t i = 0;
  const auto before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kCatalogueIndex.find(names[i]));
    if (++i == names.size()) i = 0;
  }
  report_allocations(state, before);
  state.SetLabel(std::to_string(names.size()) + " names");
}

void BM_LookupCatalogueNames(benchmark::State& state) { lookup_over(state, catalogue_names()); }
void BM_LookupNearMisses(benchmark::State& state) { lookup_over(state, near_misses()); }

// For scale: the same names in a hash map.
void BM_HashMapBaseline(benchmark::State& state) {
  const auto names = catalogue_names();
  std::unordered_map<std::string_view, std::size_t> map;
  for (std::size_t n = 0; n < names.size(); ++n) map.emplace(kCommandCatalogue[n].name, n);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(names[i]));
    if (++i == names.size()) i = 0;
  }
  state.SetLabel(std::to_string(names.size()) + " names");
}

struct BenchHost {
  StateRegistry registry;
  boost::asio::io_context io;
  Host host() { return Host{&registry, &io, nullptr}; }
};

// One call from its invocation to its answer: the invocation built as the
// shell builds it (name and argument object), routed, answered.
void round_trip(benchmark::State& state, const CommandTable& table, BenchHost& host, std::string name,
                const Json& args) {
  std::optional<Result<Json>> answer;
  const auto before = g_allocations.load();
  for (auto _ : state) {
    route(table, host.host(), kiru::commands::Invocation{name, args, "main"},
          kiru::commands::Responder([&answer](Result<Json> r) { answer.emplace(std::move(r)); }));
    benchmark::DoNotOptimize(answer);
  }
  report_allocations(state, before);
  if (!answer || !answer->ok()) state.SkipWithError(answer ? answer->error().c_str() : "no answer");
}

void BM_SyncGetVersion(benchmark::State& state) {
  BenchHost host;
  round_trip(state, command_table(), host, "get_version", Json::object());
}

using enum Mode;
using NotesCount = Guarded<std::int64_t>;

// Rows shaped like real ones: a state object and one argument; a state
// object and nine arguments, most of them optional.
const auto kBenchTable = make_table(
    command<"cleanup_old_notes", Sync>(
        [](NotesCount& notes, std::int64_t days) { return notes.with([&](std::int64_t& n) { return n + days; }); },
        state<NotesCount>("state"), arg<std::int64_t>("autoDeleteDays")),
    command<"create_note", Sync>(
        [](NotesCount& notes, const std::string& title, const std::string& content, const std::optional<std::string>&,
           const std::optional<std::string>&, const std::optional<std::string>&, const std::optional<std::string>&,
           std::optional<std::int64_t>, std::optional<std::int64_t>, const std::optional<std::string>&) {
          return notes.with(
              [&](std::int64_t& n) { return ++n + static_cast<std::int64_t>(title.size() + content.size()); });
        },
        state<NotesCount>("state"), arg<std::string>("title"), arg<std::string>("content"),
        arg<std::optional<std::string>>("tags"), arg<std::optional<std::string>>("noteType"),
        arg<std::optional<std::string>>("status"), arg<std::optional<std::string>>("transcript"),
        arg<std::optional<std::int64_t>>("duration"), arg<std::optional<std::int64_t>>("createdAt"),
        arg<std::optional<std::string>>("qa")),
    command<"validate_token", Async>([](const std::string& token) { return token.size(); }, arg<std::string>("token")));

void BM_SyncStateAndOneArgument(benchmark::State& state) {
  BenchHost host;
  (void)host.registry.manage_new<NotesCount>(0);
  round_trip(state, kBenchTable, host, "cleanup_old_notes", Json{{"autoDeleteDays", 30}});
}

void BM_SyncStateAndNineArguments(benchmark::State& state) {
  BenchHost host;
  (void)host.registry.manage_new<NotesCount>(0);
  const Json args = {{"title", "Standup"},
                     {"content", "Notes of the day"},
                     {"tags", "work"},
                     {"noteType", "manual"},
                     {"status", nullptr},
                     {"duration", 120},
                     {"createdAt", 1734300000000}};
  round_trip(state, kBenchTable, host, "create_note", args);
}

void BM_SyncArgumentError(benchmark::State& state) {
  BenchHost host;
  (void)host.registry.manage_new<NotesCount>(0);
  std::optional<Result<Json>> answer;
  const Json args = {{"autoDeleteDays", 7.5}};
  for (auto _ : state) {
    route(kBenchTable, host.host(), kiru::commands::Invocation{"cleanup_old_notes", args, "main"},
          kiru::commands::Responder([&answer](Result<Json> r) { answer.emplace(std::move(r)); }));
    benchmark::DoNotOptimize(answer);
  }
}

// Dispatch on the calling thread, the task on a runtime worker, the answer
// seen back on the calling thread.
void BM_AsyncRoundTrip(benchmark::State& state) {
  Runtime runtime(2, 1);
  StateRegistry registry;
  const Host host{&registry, &runtime.io(), nullptr};
  const Json args = {{"token", "abc"}};
  for (auto _ : state) {
    std::atomic<bool> done{false};
    route(kBenchTable, host, kiru::commands::Invocation{"validate_token", args, "main"},
          kiru::commands::Responder([&done](Result<Json>) { done.store(true, std::memory_order_release); }));
    while (!done.load(std::memory_order_acquire)) {
    }
  }
}

constexpr int kRepetitions = 10;

BENCHMARK(BM_LookupCatalogueNames)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_LookupNearMisses)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_HashMapBaseline)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SyncGetVersion)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SyncStateAndOneArgument)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SyncStateAndNineArguments)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_SyncArgumentError)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_AsyncRoundTrip)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
