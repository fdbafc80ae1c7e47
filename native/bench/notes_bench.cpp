// The notes store at a heavy user's size: 10,000 notes (a third of them made
// from listening sessions, with their transcripts) in a real "notes.db",
// called through the dispatcher as the UI calls it. List answers arrive as
// the text the shell hands to the page; a bare SQLite scan of the same rows
// and the old way (a JSON document of the rows, then its dump) are measured
// beside them.

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/commands/dispatch.h"
#include "library/notes/notes_db.h"
#include "library/notes/ids_and_time.h"
#include "library/notes/notes_commands.h"
#include "library/notes/notes_store.h"

namespace {

using namespace kiru;
using Json = kiru::Json;

constexpr int kNotes = 10'000;
constexpr std::string_view kRareWord = "zygomorphic";  // in 5 notes

constinit const auto kTable = commands::make_table_from(notes::notes_commands());

const std::vector<std::string> kWords = {
    "meeting", "project", "client",  "budget", "deadline", "review", "design",  "team",   "update", "plan",
    "sprint",  "release", "feature", "bug",    "customer", "call",   "summary", "action", "item",   "follow",
    "the",     "and",     "with",    "for",    "about",    "next",   "week",    "should", "will",   "need"};

std::string words(std::mt19937& rng, int count) {
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += kWords[pick(rng)];
  }
  return out;
}

// A rich-text body: a few paragraphs and a list, about 1.5 KB.
std::string content(std::mt19937& rng) {
  std::string out = "<h2>" + words(rng, 4) + "</h2>";
  for (int p = 0; p < 3; ++p) out += "<p>" + words(rng, 45) + "</p>";
  out += "<ul>";
  for (int i = 0; i < 4; ++i) out += "<li>" + words(rng, 8) + "</li>";
  return out + "</ul>";
}

struct Store {
  std::filesystem::path dir;
  std::shared_ptr<db::NotesDb> notes;
  StateRegistry registry;
  boost::asio::io_context io;

  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiru-notes-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    auto opened = db::open_notes_db(dir);
    if (!opened) std::abort();
    notes = *opened;
    registry.manage(notes);
    registry.manage(std::make_shared<notes::EventSink>());

    std::mt19937 rng(7);
    for (int i = 0; i < kNotes; ++i) {
      notes::NewNote note;
      note.title = words(rng, 5);
      note.content = content(rng);
      if (i % 3 == 0) {
        note.note_type = "automatic";
        note.transcript = words(rng, 700);  // about 4 KB: a half-hour session's gist
        note.duration = 1'800;
        note.tags = "meeting,client";
      }
      if (i % 2'000 == 1'000) note.content += "<p>" + std::string(kRareWord) + "</p>";
      note.created_at = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
      if (!notes::insert_note(*notes, notes::EventEmitter{}, std::move(note))) std::abort();
    }
  }
  ~Store() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The answer's text as the page receives it, once the command has run.
  std::string call(const std::string& name, Json args) {
    auto out = std::make_shared<std::string>();
    commands::route(kTable, commands::Host{&registry, &io, nullptr},
                    kiru::commands::Invocation{name, std::move(args), "main"},
                    kiru::commands::Responder(
                        [out](Result<Json> r) {
                          if (!r) std::abort();
                          *out = commands::answer_text(*r);
                        },
                        [out](std::string text) { *out = std::move(text); }));
    // An async command (the window's search) answers from its task.
    io.restart();
    io.run();
    return std::move(*out);
  }
  std::size_t count(const std::string& name, Json args) { return Json::parse(call(name, std::move(args))).size(); }
};

Store& store() {
  static Store instance;
  return instance;
}

// A command to its answer's text, as the shell sends it; the answer's size in MB.
double time_answer(benchmark::State& state, const char* command) {
  auto& s = store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = s.call(command, Json::object());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  return static_cast<double>(bytes) / 1e6;
}

// get_notes: every whole note.
void BM_get_notes(benchmark::State& state) {
  state.counters["MB"] = time_answer(state, "get_notes");
  state.counters["notes"] = static_cast<double>(store().count("get_notes", Json::object()));
}

// The notes window's list (no long texts).
void BM_get_note_summaries(benchmark::State& state) { state.counters["MB"] = time_answer(state, "get_note_summaries"); }

// The floor: the same query stepped through SQLite, every column read in
// place, nothing copied.
void BM_bare_sqlite_scan(benchmark::State& state) {
  auto& s = store();
  sqlite3* db = nullptr;
  const std::string file = (s.dir / std::string(db::kNotesFile)).string();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  const std::string sql = "SELECT " + std::string(db::kNoteColumns) + " FROM notes ORDER BY createdAt DESC";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
  for (auto _ : state) {
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int column = 0; column < 16; ++column) {
        benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      }
    }
    sqlite3_reset(statement);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// The rows alone, without the JSON answer.
void BM_list_notes_rows(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(notes::list_notes(*s.notes));
}

// The way list answers used to go: a JSON document of the rows, then its dump.
void BM_get_notes_through_document(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto rows = notes::list_notes(*s.notes);
    if (!rows) std::abort();
    auto text = commands::answer_text(db::to_json(std::move(*rows)));
    benchmark::DoNotOptimize(text);
  }
}

void BM_search_notes_rare_word(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(s.call("search_notes", {{"query", kRareWord}}));
  state.counters["matches"] = static_cast<double>(s.count("search_notes", {{"query", kRareWord}}));
}

// The notes window's search as it is typed: each prefix of a word nearly
// every note holds, so nearly every note matches each of them.
void BM_search_note_ids_typed(benchmark::State& state) {
  auto& s = store();
  const std::string query = std::string("project").substr(0, static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = s.call("search_note_ids", {{"query", query}});
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(query);
  state.counters["KB"] = static_cast<double>(bytes) / 1e3;
}

void BM_filter_notes_automatic_ready(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state)
    benchmark::DoNotOptimize(s.call("filter_notes", {{"noteType", "automatic"}, {"status", "ready"}}));
  state.counters["matches"] =
      static_cast<double>(s.count("filter_notes", {{"noteType", "automatic"}, {"status", "ready"}}));
}

void BM_create_note(benchmark::State& state) {
  auto& s = store();
  std::mt19937 rng(11);
  const std::string body = content(rng);
  for (auto _ : state) benchmark::DoNotOptimize(s.call("create_note", {{"title", "New note"}, {"content", body}}));
}

BENCHMARK(BM_bare_sqlite_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_notes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_note_summaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_notes_rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_notes_through_document)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_notes_rare_word)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_note_ids_typed)->DenseRange(1, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_filter_notes_automatic_ready)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_create_note)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
