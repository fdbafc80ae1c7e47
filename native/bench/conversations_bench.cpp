// The conversation history at ten times its cap: 1,000 conversations of 20
// messages each, listed whole by get_conversations, as the store answers it
// and as the page receives it through the dispatcher (serialised to text).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/commands/dispatch.h"
#include "library/conversations/conversation_commands.h"
#include "library/conversations/conversations_db.h"
#include "core/encoding/uuid.h"

namespace {

using namespace kiru;
using Json = kiru::Json;

// Fills a temporary conversation database once and times listing it in two ways. The first
// benchmark calls the store function directly; the second sends the same request through the
// command dispatcher and measures the reply text. Both share one lazily built fixture, which holds
// the open store and the registry that the dispatcher looks in. Setup failures abort the program,
// so figures are not taken from a partly filled database.
constexpr int kConversations = 1'000;
constexpr int kMessages = 20;

struct Fixture {
  std::filesystem::path dir;
  StateRegistry registry;
  std::shared_ptr<db::ConversationsDb> store;

  Fixture() {
    // mkdtemp replaces the X characters in place, so it needs this writable string, which
    // afterwards holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kiru-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    auto opened = db::open_conversations_db(dir);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      std::abort();
    }
    store = *opened;
    registry.manage(store);
    // Written directly: through the commands the cap would keep only 100.
    auto filled = store->with([](db::sqlite::Connection& c) -> Result<void> {
      // One transaction covers all 21,000 inserts, which spares SQLite a commit for each row.
      auto tx = db::sqlite::Transaction::begin(c);
      if (!tx) return Error{tx.error()};
      for (int i = 0; i < kConversations; ++i) {
        const std::string id = *encoding::new_uuid_v4();
        // ?3 is bound once and fills both time columns. Adding i gives each conversation its own
        // time, so their order by time is well defined.
        if (auto r = c.execute("INSERT INTO conversations (id, title, type, createdAt, updatedAt) VALUES (?1, ?2, "
                               "'ask', ?3, ?3)",
                               id, "Conversation " + std::to_string(i), std::int64_t{1'700'000'000'000} + i);
            !r)
          return Error{r.error()};
        for (int m = 0; m < kMessages; ++m) {
          // Even m is the user and odd m the assistant, so each conversation alternates and starts
          // with a question; the timestamps run from 0 to 19.
          if (auto r = c.execute("INSERT INTO conversation_messages (id, conversationId, role, content, type, "
                                 "timestamp, tokensUsed, model) VALUES (?1, ?2, ?3, ?4, 'text', ?5, 42, 'gpt')",
                                 *encoding::new_uuid_v4(), id, m % 2 ? "assistant" : "user",
                                 "A question or an answer of ordinary length, about eighty characters or so in all.",
                                 std::int64_t{m});
              !r)
            return Error{r.error()};
        }
      }
      return tx->commit();
    });
    if (!filled) {
      std::fprintf(stderr, "%s\n", filled.error().c_str());
      std::abort();
    }
  }
  ~Fixture() {
    store.reset();
    // Taking an error code keeps a failed removal from throwing out of the destructor, which would
    // terminate the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built on the first call and kept until the program exits. Both benchmarks call it ahead of their
// timed loops, so filling the database is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetConversationsStore(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto answer = conversations::get_conversations(*f.store, std::nullopt);
    // A failed or empty listing is reported as an error, since its time would look like a very
    // fast success.
    if (!answer || answer->json.empty()) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["conversations"] = kConversations;
  state.counters["messages"] = kConversations * kMessages;
}
BENCHMARK(BM_GetConversationsStore)->Unit(benchmark::kMillisecond);

void BM_GetConversationsThroughDispatcher(benchmark::State& state) {
  auto& f = fixture();
  static const auto table = commands::make_table_from(conversations::conversations_commands());
  // The I/O loop is null here, so this host suits only commands that can answer without one.
  const commands::Host host{&f.registry, nullptr, nullptr};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The responder takes either a JSON value, which is serialised here so that its cost is
    // counted, or finished text, whose size is used directly. An error leaves 0 bytes.
    commands::route(table, host, kiru::commands::Invocation{"get_conversations", Json::object(), "main"},
                    kiru::commands::Responder([&bytes](Result<Json> r) { bytes = r ? r->dump().size() : 0; },
                                              [&bytes](std::string text) { bytes = text.size(); }));
  }
  // This is the size of the last reply; a zero in the output shows that the command failed.
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetConversationsThroughDispatcher)->Unit(benchmark::kMillisecond);

}  // namespace

// The BENCHMARK lines above registered both functions during static initialisation, before the
// main that this macro defines starts running them.
BENCHMARK_MAIN();
