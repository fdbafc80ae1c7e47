/*
 * The tests open a `KvStore` on a file in a fresh temporary directory, change it in memory and
 * compare what reaches the disk. A change arms a delayed save that runs only while the test runs
 * the `io_context`, whereas `save` writes at once, so each test decides when a write can happen.
 * The rest covers what must not be lost: an unusable file is moved aside before the store starts
 * empty, a failed write leaves the old file, and saves from two threads do not damage each other.
 */
#include "shell/kv_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_files.h"
#include <spdlog/sinks/ostream_sink.h>

#include "core/logging/log.h"

namespace kiru::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Used where a test waits for the auto-save to fire. The other tests take the standard delay, as
// they never run the context.
constexpr std::chrono::milliseconds kShortDelay{5};

using kiru::testing::read_text;
using kiru::testing::TempDir;
using kiru::testing::write_text;

// Files in `dir` whose name starts with `prefix`.
std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
  // Directory iteration has no fixed order, so the result is sorted to make indexes into it
  // stable.
  std::sort(out.begin(), out.end());
  return out;
}

// Reports a failed open as a test failure and returns null, so callers still need their own
// `ASSERT_TRUE(store)` before using the pointer.
std::shared_ptr<KvStore> open_ok(const fs::path& path, boost::asio::io_context& io,
                                 std::chrono::milliseconds delay = kStoreAutoSaveDelay) {
  auto store = KvStore::open(path, io, delay);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
  return store.ok() ? *store : nullptr;
}

TEST(KvStore, LoadsTheFileAndWritesTheWholeObjectBackPretty) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  write_text(path, R"({"b":{"y":1,"x":true},"a":"text","keep":[1,2]})");
  boost::asio::io_context io;
  auto store = open_ok(path, io);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get("a"), json("text"));
  EXPECT_EQ(store->get("missing"), std::nullopt);

  store->set("a", json::object());
  EXPECT_TRUE(store->remove("keep"));
  ASSERT_TRUE(store->save().ok());
  // The file had `b` first and `y` before `x`, but keys come out sorted, with two spaces of indent
  // and no final newline. The untouched `b` is written as well, because a save replaces the whole
  // file.
  EXPECT_EQ(read_text(path), "{\n  \"a\": {},\n  \"b\": {\n    \"x\": true,\n    \"y\": 1\n  }\n}");
  // The dot at the end of the prefix keeps `store.json` itself out of the match.
  EXPECT_TRUE(files_starting(dir.path(), "store.json.").empty()) << "temporary file left behind";

  // A second process sees what the first wrote.
  boost::asio::io_context io2;
  auto again = open_ok(path, io2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get("b"), json::parse(R"({"x":true,"y":1})"));
}

TEST(KvStore, MissingFileStartsEmptyAndOnlyASaveCreatesIt) {
  TempDir dir;
  // Neither parent directory exists, so the save further down also has to create them.
  const auto path = dir.path() / "not" / "yet" / "store.json";
  boost::asio::io_context io;
  auto store = open_ok(path, io);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get("anything"), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(read_text(path), "{}");
}

TEST(KvStore, UnusableFileIsSetAsideBeforeTheStoreStartsEmpty) {
  struct Case {
    std::string name;
    std::string content;
  };
  // An array and a string are valid JSON but cannot hold keys, so they are treated like text that
  // does not parse. An empty file is set aside too; only a missing one counts as a normal first
  // start.
  const Case cases[] = {
      {"invalid JSON", "{\"settings\": {\"audioSource\": \"mic\""},
      {"an array", "[1, 2]"},
      {"a string", "\"text\""},
      {"empty", ""},
      {"invalid UTF-8", "{\"a\": \"\xff\xfe\"}"},
  };
  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  // Level, logger name and text joined by bars, so the start of the captured output can be
  // compared as one prefix.
  sink->set_pattern("%l|%n|%v");
  auto logger = kiru::log::target(kStoreLogTarget);
  logger->sinks().push_back(sink);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's output, since the check below expects the warning at position 0.
    captured.str("");
    TempDir dir;
    const auto path = dir.path() / "store.json";
    write_text(path, c.content);
    boost::asio::io_context io;
    auto store = open_ok(path, io);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get("settings"), std::nullopt);
    // The bad file is moved, not copied: nothing is left at the path until the next save.
    EXPECT_FALSE(fs::exists(path));

    auto aside = files_starting(dir.path(), "store.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    // "<name>.corrupt-YYYYMMDDTHHMMSSZ"
    EXPECT_EQ(aside[0].filename().string().size(), std::string("store.json.corrupt-20250101T000000Z").size());
    EXPECT_EQ(read_text(aside[0]), c.content);
    EXPECT_EQ(captured.str().rfind("warning|app_lib::store|", 0), 0u) << captured.str();
    // The warning has to name the new path, so that the old content can be found again.
    EXPECT_NE(captured.str().find(aside[0].string()), std::string::npos) << captured.str();

    store->set("settings", json{{"audioSource", "system"}});
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(read_text(aside[0]), c.content) << "the save touched the set-aside file";
    EXPECT_EQ(json::parse(read_text(path)), json::parse(R"({"settings":{"audioSource":"system"}})"));
  }
  // The sink writes into the local `captured`, so it comes off the logger before that stream is
  // destroyed.
  logger->sinks().pop_back();
}

TEST(KvStore, ADirectoryInThePlaceOfTheFileIsSetAsideToo) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  // A directory cannot be read as a store or replaced by a plain file, so it has to be moved away
  // whole, with its contents, before a save can succeed.
  fs::create_directory(path);
  write_text(path / "inside", "kept");
  boost::asio::io_context io;
  auto store = open_ok(path, io);
  ASSERT_TRUE(store);
  auto aside = files_starting(dir.path(), "store.json.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0] / "inside"), "kept");
  EXPECT_TRUE(store->save().ok());
}

TEST(KvStore, EveryUnusableFileIsKeptEvenWithinTheSameSecond) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  // The three opens normally fall within one second and would get the same time stamp, so the
  // store must find a free name instead of overwriting the earlier copy.
  for (const char* content : {"first {", "second {", "third {"}) {
    write_text(path, content);
    boost::asio::io_context io;
    ASSERT_TRUE(open_ok(path, io));
  }
  auto aside = files_starting(dir.path(), "store.json.corrupt-");
  ASSERT_EQ(aside.size(), 3u);
  // Compared as a set, because the test does not depend on which name each content was given.
  std::set<std::string> contents;
  for (const auto& p : aside) contents.insert(read_text(p));
  EXPECT_EQ(contents, (std::set<std::string>{"first {", "second {", "third {"}));
}

TEST(KvStore, AutoSaveWritesOnceTheDelayHasPassedAfterTheLastChange) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  boost::asio::io_context io;
  auto store = open_ok(path, io, kShortDelay);
  ASSERT_TRUE(store);
  store->set("a", 1);
  store->set("b", 2);  // re-arms the same timer
  // Nothing has run the context yet, so a file here could only come from `set` itself.
  EXPECT_FALSE(fs::exists(path)) << "a set must not write synchronously";
  io.run();  // returns once the timer has fired and nothing else is pending
  EXPECT_EQ(json::parse(read_text(path)), json::parse(R"({"a":1,"b":2})"));

  // Removing a key arms the auto-save just as setting one does.
  store->remove("a");
  // A context whose `run` ended for lack of work stays stopped, and without `restart` the next
  // `run` would return at once and the timer would never fire.
  io.restart();
  io.run();
  EXPECT_EQ(json::parse(read_text(path)), json::parse(R"({"b":2})"));
}

TEST(KvStore, AnExplicitSaveCancelsThePendingAutoSave) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  boost::asio::io_context io;
  auto store = open_ok(path, io, kShortDelay);
  ASSERT_TRUE(store);
  store->set("a", 1);
  ASSERT_TRUE(store->save().ok());
  // Takes away the file the explicit save wrote, so that a late auto-save would show up by
  // creating it again.
  fs::remove(path);
  io.run();
  EXPECT_FALSE(fs::exists(path)) << "the cancelled auto-save still wrote";
}

TEST(KvStore, APendingAutoSaveOfADroppedStoreDoesNothing) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  boost::asio::io_context io;
  {
    auto store = open_ok(path, io, kShortDelay);
    ASSERT_TRUE(store);
    // Leaves a timer armed while the last pointer held here goes away. The context outlives the
    // store, so the pending handler must cope with the store being gone.
    store->set("a", 1);
  }
  io.run();
  EXPECT_FALSE(fs::exists(path));
}

TEST(KvStore, AFailedWriteLeavesTheFileAsItWasAndKeepsTheChangeInMemory) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  write_text(path, R"({"a":1})");
  boost::asio::io_context io;
  auto store = open_ok(path, io);
  ASSERT_TRUE(store);
  store->set("a", 2);
  // The directory takes the name the store uses for its temporary file, so the write fails before
  // the real file is touched.
  fs::create_directory(dir.path() / "store.json.tmp");  // the temporary file cannot be made

  auto saved = store->save();
  ASSERT_FALSE(saved.ok());
  // Only the start is compared, because the reason after the path comes from the system.
  EXPECT_EQ(saved.error().rfind("failed to write store file " + path.string() + ": ", 0), 0u) << saved.error();
  // The compact form is what the test wrote; a save would have given the indented one, so equal
  // bytes mean the file was not rewritten.
  EXPECT_EQ(read_text(path), R"({"a":1})");
  EXPECT_EQ(store->get("a"), json(2));

  // The retry uses the same store without another `set`, so the value 2 can only come from what
  // was kept in memory.
  fs::remove(dir.path() / "store.json.tmp");
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(json::parse(read_text(path)), json::parse(R"({"a":2})"));
}

TEST(KvStore, ConcurrentSavesNeverMixTheirWrites) {
  TempDir dir;
  const auto path = dir.path() / "store.json";
  boost::asio::io_context io;
  // The context is never run here, so every write comes from an explicit `save` in one of the two
  // threads.
  auto store = open_ok(path, io);
  ASSERT_TRUE(store);
  const std::string filler(4096, 'x');  // big enough that interleaved writes would show
  // Each thread changes only its own key, but each save writes the whole object, so the two
  // compete for the same file and the same temporary name.
  auto writer = [&](std::string key) {
    for (int i = 0; i < 50; ++i) {
      store->set(key, json{{"i", i}, {"filler", filler}});
      ASSERT_TRUE(store->save().ok());
    }
  };
  std::thread t1(writer, "first"), t2(writer, "second");
  t1.join();
  t2.join();
  // Parsing fails if two writes were mixed.
  auto final = json::parse(read_text(path));
  // 49 is the last value of each loop. Finding it under both keys also shows that an older
  // snapshot of the other thread's key was not written over a newer one.
  EXPECT_EQ(final["first"]["i"], 49);
  EXPECT_EQ(final["second"]["i"], 49);
}

}  // namespace
}  // namespace kiru::shell
