// The session token cache over an in-memory keychain: the override, the one
// keychain load with its limit, and the save and clear paths.

#include <cstdlib>
#include <future>
#include <thread>
#include <memory>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "account/auth/token_store.h"
#include "core/logging/log.h"
#include "support/memory_keychain.h"

namespace kiru::auth {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::MemoryKeychain;

// Drives the load, save and clear of a session token through one fixture that joins a cache, an
// in-memory keychain, a worker pool and a captured log. Each helper runs a single coroutine to its
// end on a fresh event loop while the keychain work goes to the pool, so the cache and the
// keychain carry state from call to call. The timing tests hold the keychain at a gate, let a
// limit pass or a second request arrive, then open the gate and check what the late work left
// behind.
const Json kSignedOut = Json::parse(R"({"isAuthenticated":false,"token":null})");
// The expected value comes from auth_state itself; its exact text is pinned separately by the
// KeysInOrder test.
Json signed_in(const std::string& token) { return auth_state(token); }

class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the environment would override the keychain and answer in its place.
    unsetenv("KIRU_DEV_AUTH_TOKEN");
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines);
    log::target("app_lib")->sinks().push_back(sink);
  }
  void TearDown() override {
    auto& sinks = log::target("app_lib")->sinks();
    // The log target outlives the fixture and the sink writes into log_lines, so a sink left here
    // would write to a destroyed stream in a later test.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    // A worker still held at the gate would keep the pool's destructor waiting for its thread.
    keychain->open_gate();
    unsetenv("KIRU_DEV_AUTH_TOKEN");
  }

  // One get_auth_state, run to its end on a loop of the test's own.
  Json state(std::chrono::milliseconds limit = kKeychainReadLimit) {
    boost::asio::io_context io;
    auto answer = boost::asio::co_spawn(io, get_auth_state(cache, keychain, pool.get_executor(), {limit}),
                                        boost::asio::use_future);
    // Returns once the coroutine has finished, since nothing else keeps this loop busy, so the
    // get() below does not block.
    io.run();
    return answer.get();
  }
  // One save_token or clear_token, run to its end on a loop of the test's own.
  Result<void> save(const std::string& token, std::chrono::milliseconds limit = kKeychainWriteLimit) {
    return run(save_token(cache, keychain, token, pool.get_executor(), {limit}));
  }
  Result<void> clear(std::chrono::milliseconds limit = kKeychainWriteLimit) {
    return run(clear_token(cache, keychain, pool.get_executor(), {limit}));
  }
  Result<void> run(boost::asio::awaitable<Result<void>> task) {
    boost::asio::io_context io;
    auto answer = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return answer.get();
  }
  int warnings() const {
    const std::string text = log_lines.str();
    int n = 0;
    // Each search starts one past the last hit, so a count of 1 means exactly one "[warning]" in
    // the captured text.
    for (auto at = text.find("[warning]"); at != std::string::npos; at = text.find("[warning]", at + 1)) ++n;
    return n;
  }

  AuthTokenCache cache;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  // Two threads let a later keychain call start while an earlier one is held at the gate, so any
  // order between them has to come from the token store and not from the pool.
  boost::asio::thread_pool pool{2};
  std::ostringstream log_lines;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

TEST_F(TokenStore, AnEmptyKeychainIsReadOnceAndAnswersSignedOut) {
  EXPECT_EQ(state(), kSignedOut);
  EXPECT_EQ(state(), kSignedOut);
  // The failed load counts as the one load: the second call neither reads nor warns again.
  EXPECT_EQ(keychain->reads, 1);
  EXPECT_EQ(warnings(), 1);
  EXPECT_NE(log_lines.str().find("Lecture du token depuis le trousseau échouée: no such item"), std::string::npos)
      << log_lines.str();
}

TEST_F(TokenStore, TheStoredTokenIsLoadedAndCached) {
  keychain->put("tok-é");
  EXPECT_EQ(state(), signed_in("tok-é"));
  EXPECT_EQ(cache.cached_session_token(), "tok-é");
  EXPECT_EQ(state(), signed_in("tok-é"));
  EXPECT_EQ(keychain->reads, 1);
  EXPECT_EQ(warnings(), 0);
  // The token's text must not reach the log.
  EXPECT_EQ(log_lines.str().find("tok-"), std::string::npos);
}

TEST_F(TokenStore, TheOverrideComesFirstOnEveryCall) {
  keychain->put("from-keychain");
  setenv("KIRU_DEV_AUTH_TOKEN", "dev", 1);
  EXPECT_EQ(state(), signed_in("dev"));
  // The clear succeeds, yet the next call takes the override again and puts it back in the cache.
  ASSERT_TRUE(clear().ok());
  EXPECT_EQ(state(), signed_in("dev"));
  EXPECT_EQ(cache.cached_session_token(), "dev");
  EXPECT_EQ(keychain->reads, 0);

  setenv("KIRU_DEV_AUTH_TOKEN", "", 1);  // empty: ignored
  EXPECT_EQ(state(), signed_in("dev")); // the cache still holds it
}

TEST_F(TokenStore, UnreadableItemsAndAFailingWorkerLogTheirReason) {
  struct Case {
    const char* bytes;
    bool throws;
    std::string reason;
  };
  // In the first case bytes 0 and 1 are "ab" and 0xff at index 2 can never start a character. In
  // the second, 0xe2 at index 2 opens a three-byte character with only two bytes present, so it is
  // reported as incomplete, not invalid.
  for (const Case& c : {Case{"ab\xff", false, "invalid utf-8 sequence of 1 bytes from index 2"},
                        Case{"ab\xe2\x82", false, "incomplete utf-8 byte sequence from index 2"},
                        Case{"x", true, "Keychain worker failed: store crashed"}}) {
    AuthTokenCache fresh;
    // A cache loads from the keychain only once, so without a new one the second and third cases
    // would answer without reading.
    cache = fresh;
    keychain->put(c.bytes);
    keychain->throw_on_read = c.throws;
    // Emptied so that the search below can only match this case's reason.
    log_lines.str("");
    EXPECT_EQ(state(), kSignedOut) << c.reason;
    EXPECT_NE(log_lines.str().find("Lecture du token depuis le trousseau échouée: " + c.reason), std::string::npos)
        << log_lines.str();
  }
}

TEST_F(TokenStore, ASlowReadAnswersSignedOutAndItsLateTokenIsDropped) {
  keychain->put("late");
  keychain->close_gate();
  EXPECT_EQ(state(40ms), kSignedOut);
  EXPECT_NE(log_lines.str().find("Lecture du token depuis le trousseau échouée: Keychain read timed out after 40 ms"),
            std::string::npos)
      << log_lines.str();
  keychain->open_gate();
  // Waiting also lets the pool's threads end, so nothing after this may need a worker; the next
  // state() answers without a read.
  pool.wait();  // the read finishes; its token must not land in the cache
  EXPECT_EQ(cache.cached_session_token(), std::nullopt);
  EXPECT_EQ(state(40ms), kSignedOut);
  EXPECT_EQ(keychain->reads, 1);
  EXPECT_EQ(keychain_timeout_text(kKeychainReadLimit), "Keychain read timed out after 5000 ms");
}

TEST_F(TokenStore, CallersAtStartUpShareOneRead) {
  keychain->put("shared");
  keychain->close_gate();
  boost::asio::io_context io;
  auto first = boost::asio::co_spawn(io, get_auth_state(cache, keychain, pool.get_executor()), boost::asio::use_future);
  auto second = boost::asio::co_spawn(io, get_auth_state(cache, keychain, pool.get_executor()), boost::asio::use_future);
  // The loop needs its own thread, because this one must wait for the read to begin and then open
  // the gate.
  std::thread runner([&] { io.run(); });
  while (keychain->reads == 0) std::this_thread::sleep_for(1ms);
  keychain->open_gate();
  runner.join();
  EXPECT_EQ(first.get(), signed_in("shared"));
  EXPECT_EQ(second.get(), signed_in("shared"));
  EXPECT_EQ(keychain->reads, 1);
}

TEST_F(TokenStore, ATokenSavedDuringTheLoadWins) {
  keychain->put("old");
  keychain->close_gate();
  boost::asio::io_context io;
  auto answer = boost::asio::co_spawn(io, get_auth_state(cache, keychain, pool.get_executor()), boost::asio::use_future);
  std::thread runner([&] { io.run(); });
  while (keychain->reads == 0) std::this_thread::sleep_for(1ms);
  // Set while the read is held at the gate, so the load comes back with "old" to a cache that is
  // already filled and must not overwrite it.
  cache.set_cached_session_token("signed-in-meanwhile");
  keychain->open_gate();
  runner.join();
  EXPECT_EQ(answer.get(), signed_in("signed-in-meanwhile"));
}

TEST_F(TokenStore, SaveCachesEvenWhenTheKeychainRefuses) {
  EXPECT_EQ(state(), kSignedOut);  // the load ran and failed
  ASSERT_TRUE(save("one").ok());
  ASSERT_TRUE(save("two").ok());  // an existing item is updated
  EXPECT_EQ(keychain->item(), "two");
  EXPECT_EQ(state(), signed_in("two"));

  keychain->refuse_write = platform::KeychainStatus{-61, "write refused"};
  auto refused = save("three");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "write refused");
  // The refused save still replaced "two" in the cache, so the session goes on with the new token
  // although the keychain failed.
  EXPECT_EQ(cache.cached_session_token(), "three");

  // With no message from the keychain, the error text falls back to the status code.
  keychain->refuse_write = platform::KeychainStatus{-61, ""};
  EXPECT_EQ(save("four").error(), "error code -61");
}

TEST_F(TokenStore, ClearEmptiesTheCacheOnlyWhenTheDeleteSucceeded) {
  cache.set_cached_session_token("kept");
  keychain->put("kept");
  keychain->refuse_remove = platform::KeychainStatus{-25293, "delete refused"};
  auto refused = clear();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Impossible d'effacer le token du trousseau: delete refused");
  // A failed delete leaves cache and keychain agreeing, both still holding the token.
  EXPECT_EQ(cache.cached_session_token(), "kept");
  EXPECT_EQ(keychain->item(), "kept");

  keychain->refuse_remove.reset();
  ASSERT_TRUE(clear().ok());
  EXPECT_EQ(cache.cached_session_token(), std::nullopt);
  EXPECT_EQ(keychain->item(), std::nullopt);
  cache.set_cached_session_token("again");
  ASSERT_TRUE(clear().ok());  // no item: still done
  EXPECT_EQ(cache.cached_session_token(), std::nullopt);
}

TEST_F(TokenStore, AWriteStillRunningPastItsLimitLandsBeforeALaterClear) {
  keychain->hold_writes();
  // The limit ends the caller's wait, not the write: after 40 ms the save reports a timeout while
  // its worker stays inside the keychain.
  auto late = save("late", 40ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Keychain write timed out after 40 ms");
  EXPECT_EQ(cache.cached_session_token(), "late");  // cached whatever the keychain said
  while (keychain->writes == 0) std::this_thread::sleep_for(1ms);  // the write has begun

  // A clear asked for while that write is still inside the keychain.
  boost::asio::io_context io;
  auto cleared = boost::asio::co_spawn(io, clear_token(cache, keychain, pool.get_executor()), boost::asio::use_future);
  // poll() runs what is ready without blocking, so the clear is queued behind the save before the
  // gate opens. If the late write landed after the delete, "late" would be back in the keychain.
  io.poll();  // the clear has taken its turn's ticket
  keychain->open_gate();
  io.run();
  ASSERT_TRUE(cleared.get().ok());
  EXPECT_EQ(keychain->item(), std::nullopt);
  EXPECT_EQ(cache.cached_session_token(), std::nullopt);
}

TEST_F(TokenStore, AWriteThatTimedOutBeforeItBeganNeverRuns) {
  keychain->put("old");
  boost::asio::thread_pool busy(1);
  std::promise<void> release;
  // Occupies the only thread of this pool, so the save's write stays queued until its 40 ms have
  // passed.
  boost::asio::post(busy, [gate = release.get_future().share()] { gate.wait(); });
  auto late = run(save_token(cache, keychain, "never", busy.get_executor(), {40ms}));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Keychain write timed out after 40 ms");
  release.set_value();
  std::promise<void> after;
  // A single thread takes its tasks in the order posted, so this one runs after the abandoned
  // write has been reached.
  boost::asio::post(busy, [&after] { after.set_value(); });
  after.get_future().wait();  // the abandoned write's turn has come and gone
  EXPECT_EQ(keychain->writes, 0);
  EXPECT_EQ(keychain->item(), "old");

  // A clear past its limit keeps the cache.
  cache.set_cached_session_token("kept");
  // Holds deletes as well as writes; this clear runs on the fixture's pool, not the busy one.
  keychain->hold_writes();
  auto refused = clear(40ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Impossible d'effacer le token du trousseau: Keychain write timed out after 40 ms");
  EXPECT_EQ(cache.cached_session_token(), "kept");
  keychain->open_gate();
  // The last task refers to the promise "after", which is destroyed before the pool; joining here
  // makes sure the task is over by then.
  busy.join();
}

TEST(AuthState, KeysInOrder) {
  // Comparing the dumped text checks key order too, and the signed-out form keeps "token" as null
  // instead of leaving it out.
  EXPECT_EQ(auth_state("t").dump(), R"({"isAuthenticated":true,"token":"t"})");
  EXPECT_EQ(auth_state(std::nullopt).dump(), R"({"isAuthenticated":false,"token":null})");
}

}  // namespace
}  // namespace kiru::auth
