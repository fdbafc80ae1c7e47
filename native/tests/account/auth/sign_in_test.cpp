// Sign-in by deep link against a loopback backend and an in-memory keychain:
// the pending-sign-in check, token and code callbacks, the duplicate-code
// guard, the exchange and its failures, and logs that never hold a secret.
// Every token and code below contains "SECRET"; the fixture fails any test
// whose log lines hold that word.

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "support/memory_keychain.h"
#include "fake_backend.h"
#include "account/auth/sign_in.h"
#include "net/json_body.h"
#include "core/logging/log.h"

namespace kiru::auth {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using kiru::testing::FakeBackend;
using kiru::testing::MemoryKeychain;
using kiru::testing::Reply;

// One recorded call of services.emit. Equality covers name and payload, so tests can compare whole
// event lists, including that nothing extra was sent.
struct Event {
  std::string name;
  Json payload;
  bool operator==(const Event&) const = default;
};
// GoogleTest finds this by argument lookup and uses it to print events in failure messages in
// place of raw bytes.
void PrintTo(const Event& e, std::ostream* os) { *os << e.name << " " << e.payload.dump(); }

// The two events have different payload shapes: success carries an object with a "token" key,
// failure a bare JSON string.
Event success(const std::string& token) { return {std::string(kCallbackSuccessEvent), Json{{"token", token}}}; }
Event failure(std::string_view text) { return {std::string(kCallbackErrorEvent), Json(std::string(text))}; }

// Builds the payload shape the handler accepts, an array made up of strings only.
Json links(std::vector<std::string> urls) { return Json(std::move(urls)); }

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the API base at this test's backend, overwriting any value already set. It must
    // happen before a sign-in starts, since the sign-in page address is built from it.
    setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1);
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines);
    log::target("app_lib")->sinks().push_back(sink);
    // Lets info lines through, because several tests look for messages below warning level.
    log::target("app_lib")->set_level(spdlog::level::info);

    // The services share these objects with the fixture, so what the handler stores can be read
    // back directly.
    services.cache = cache;
    services.guard = std::make_shared<AuthCodeGuard>();
    services.pending = pending;
    services.keychain = keychain;
    services.emit = [this](std::string_view event, const Json& payload) {
      // Locked here and in taken_events, so an event emitted from another thread cannot collide
      // with a test reading the list.
      std::lock_guard lock(events_mutex);
      events.push_back({std::string(event), payload});
    };
    // Tasks and blocking work both go to the one io_context, so neither advances until deliver
    // runs it.
    services.tasks = io.get_executor();
    services.blocking = io.get_executor();
    services.timings.now = [this] { return now; };
  }
  void TearDown() override {
    // Runs after each test of this fixture, before the sink is removed, and prints the captured
    // log when the word is found.
    EXPECT_EQ(log_lines.str().find("SECRET"), std::string::npos) << log_lines.str();
    auto& sinks = log::target("app_lib")->sinks();
    // The logger outlives the fixture, while the sink writes into log_lines, a member. Left in
    // place, it would write to a destroyed stream during the next test.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    unsetenv("KIRU_API_URL_DEV");
  }

  // Starts a sign-in as the command does, with an opener that only records.
  void start_sign_in(Clock::duration window = kSignInPendingWindow) {
    // The opener reports success without starting a browser. The pending window and the clock are
    // passed in, so expiry is measured on the fixture's time.
    auto opened = sign_in(*pending, [this](const std::string& url) {
      opened_urls.push_back(url);
      return Result<void>();
    }, {window, [this] { return now; }});
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
  // Delivers the links, then runs every exchange and store to its end.
  void deliver(const Json& payload) {
    handle_auth_deep_link(services, payload);
    // An io_context that has run out of work counts as stopped, and run() would return at once.
    // Without the restart, a second delivery in the same test would do nothing.
    io.restart();
    io.run();
  }
  void route_exchange(Reply reply) { backend.route("POST", std::string(kExchangePath), std::move(reply)); }
  // Hands over the recorded events and leaves the list empty, so each check sees only what
  // happened since the previous one.
  std::vector<Event> taken_events() {
    std::lock_guard lock(events_mutex);
    return std::exchange(events, {});
  }
  std::string logs() const { return log_lines.str(); }
  bool logged(std::string_view text) const { return logs().find(text) != std::string::npos; }

  FakeBackend backend;
  boost::asio::io_context io;
  std::shared_ptr<AuthTokenCache> cache = std::make_shared<AuthTokenCache>();
  std::shared_ptr<PendingSignIn> pending = std::make_shared<PendingSignIn>();
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  SignInServices services;
  // Starts away from the zero time point; all windows are measured from here.
  Clock::time_point now = Clock::time_point{} + 100h;
  std::vector<std::string> opened_urls;
  std::mutex events_mutex;
  std::vector<Event> events;
  std::ostringstream log_lines;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

TEST_F(SignIn, SignInOpensTheSignInPageOfTheApiBase) {
  start_sign_in();
  EXPECT_EQ(opened_urls, std::vector<std::string>{backend.base_url() + "/signin?redirect=electron"});

  // The opener's error comes back unchanged as the result of the sign-in.
  auto refused = sign_in(*pending, [](const std::string&) -> Result<void> { return error("no browser"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no browser");
}

// A token, a code and a link with neither all get the same answer, so the pending check comes
// before the query is judged.
TEST_F(SignIn, LinksArriveUnrequestedAreRefusedAndNothingIsStoredOrExchanged) {
  // The exchange is routed to succeed, so one made by mistake would show up as a request and a
  // success and not hide behind a failed call.
  route_exchange(Reply::json(200, {{"token", "tok-SECRET"}}));
  for (const char* url : {"kiru://auth?token=tok-SECRET", "kiru://auth?code=code-SECRET", "kiru://auth?x=SECRET"}) {
    deliver(links({url}));
    EXPECT_EQ(taken_events(), std::vector<Event>{failure(kNoSignInPending)}) << url;
  }
  EXPECT_EQ(cache->cached_session_token(), std::nullopt);
  EXPECT_EQ(keychain->writes, 0);
  EXPECT_EQ(backend.request_count(), 0u);
  // The newline right after the host shows that the logged URL ends there and the query was left
  // out.
  EXPECT_TRUE(logged("Deep link auth ignoré, aucune connexion en cours: kiru://auth\n")) << logs();

  // The refused code was not remembered: once a sign-in starts, it is taken.
  start_sign_in();
  deliver(links({"kiru://auth?code=code-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{success("tok-SECRET")});
}

TEST_F(SignIn, ATokenLinkDuringASignInIsStoredAnnouncedAndEndsTheSignIn) {
  start_sign_in();
  // The query is form-decoded: "+" becomes a space and "%2F" a slash, so tok+SECRET%2F1 is stored
  // and announced as "tok SECRET/1".
  deliver(links({"kiru://auth?token=tok+SECRET%2F1&code=code-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{success("tok SECRET/1")});
  EXPECT_EQ(cache->cached_session_token(), "tok SECRET/1");
  EXPECT_EQ(keychain->item(), "tok SECRET/1");
  EXPECT_EQ(backend.request_count(), 0u);  // the code is not looked at
  EXPECT_TRUE(logged("Deep link reçu: kiru://auth\n")) << logs();
  EXPECT_TRUE(logged("Auth callback traité avec succès")) << logs();

  // The sign-in is over: the next link is refused.
  deliver(links({"kiru://auth?token=other-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{failure(kNoSignInPending)});
  // The refused link leaves the stored token untouched.
  EXPECT_EQ(cache->cached_session_token(), "tok SECRET/1");
}

// What matters is that the "token" key is in the link, not that it has a value. The empty token is
// announced and cached, and the code beside it is not exchanged.
TEST_F(SignIn, AnEmptyTokenCountsAsPresent) {
  start_sign_in();
  deliver(links({"kiru://auth?token=&code=code-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{success("")});
  EXPECT_EQ(cache->cached_session_token(), "");
  EXPECT_EQ(backend.request_count(), 0u);
}

// A link is accepted while the elapsed time is less than the window. One millisecond before the
// end still passes, and exactly the window is already too late.
TEST_F(SignIn, TheSignInWaitsForItsWindowAndNoLonger) {
  struct Case {
    Clock::duration elapsed;
    bool accepted;
  };
  for (const Case& c : {Case{0s, true}, Case{kSignInPendingWindow - 1ms, true}, Case{kSignInPendingWindow, false},
                        Case{kSignInPendingWindow + 1h, false}}) {
    // A refused case may leave its sign-in recorded, so it is ended here before the next case
    // starts its own.
    pending->end();
    start_sign_in();
    now += c.elapsed;
    deliver(links({"kiru://auth?token=tok-SECRET"}));
    EXPECT_EQ(taken_events(), std::vector<Event>{c.accepted ? success("tok-SECRET") : failure(kNoSignInPending)})
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.elapsed).count() << " ms";
  }
  // The window is the caller's to choose.
  start_sign_in(50ms);
  now += 50ms;
  deliver(links({"kiru://auth?token=tok-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{failure(kNoSignInPending)});
}

// The exchange body holds the code and a source. Without a source in the link "web" is sent, while
// "source=" is present and goes out as an empty string.
TEST_F(SignIn, ACodeIsExchangedAtTheBackendForItsToken) {
  route_exchange(Reply::json(200, {{"token", "tok-SECRET"}}));
  struct Case {
    const char* url;
    std::string body;
  };
  for (const Case& c : {Case{"kiru://auth?code=c1-SECRET", R"({"code":"c1-SECRET","source":"web"})"},
                        Case{"kiru://auth?auth_code=c2-SECRET&source=desk+top",
                             R"({"code":"c2-SECRET","source":"desk top"})"},
                        Case{"kiru://auth?source=&code=c3-SECRET", R"({"code":"c3-SECRET","source":""})"}}) {
    backend.clear_requests();
    // Each success ends the sign-in, so every link needs a new one.
    start_sign_in();
    deliver(links({c.url}));
    EXPECT_EQ(taken_events(), std::vector<Event>{success("tok-SECRET")}) << c.url;
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u) << c.url;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth/electron/exchange");
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("x-app-client"), "KiruApp/1.2.1 kiru-shell");
    // There is no session yet at this point, so the exchange goes out without an Authorization
    // header.
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  }
  EXPECT_EQ(cache->cached_session_token(), "tok-SECRET");
  EXPECT_EQ(keychain->item(), "tok-SECRET");
}

// A code is remembered when its exchange is started, not when it succeeds. The 401 therefore does
// not open the way for a second delivery of the same code.
TEST_F(SignIn, TheSameCodeWithinTheWindowIsDroppedEvenWhenItsExchangeFailed) {
  services.timings.duplicate_window = 250ms;
  route_exchange(Reply::json(401, {{"code", "UNAUTHORIZED"}}));
  start_sign_in();
  // Both links are in one delivery and name the code differently. The guard compares the code
  // itself, so the second is dropped.
  deliver(links({"kiru://auth?code=code-SECRET", "kiru://auth?auth_code=code-SECRET"}));
  now += 249ms;
  deliver(links({"kiru://auth?code=code-SECRET"}));
  EXPECT_EQ(backend.request_count(), 1u);
  // One event for three deliveries: a dropped duplicate sends none. The failed exchange also
  // leaves the sign-in pending, which the later exchanges in this test rely on.
  EXPECT_EQ(taken_events(), std::vector<Event>{failure("Code exchange failed: 401 Unauthorized")});
  EXPECT_TRUE(logged("Deep link auth: code déjà traité il y a <250ms, ignoré (livraison en double)")) << logs();

  // 249 ms plus 1 ms makes 250 ms since the first delivery, which is no longer inside the window.
  // The duplicate dropped at 249 ms did not start the window again, or this one would be dropped
  // too.
  now += 1ms;  // the window has passed: exchanged again
  deliver(links({"kiru://auth?code=code-SECRET"}));
  EXPECT_EQ(backend.request_count(), 2u);

  // Another code is never a duplicate.
  deliver(links({"kiru://auth?code=other-SECRET"}));
  EXPECT_EQ(backend.request_count(), 3u);
}

// The sign-in is already over when the repeat arrives, yet no "no sign-in pending" error is sent,
// so the duplicate is recognised before that check. Otherwise a link delivered twice would show an
// error after a success.
TEST_F(SignIn, ARepeatedDeliveryAfterTheSignInSucceededIsDroppedQuietly) {
  route_exchange(Reply::json(200, {{"token", "tok-SECRET"}}));
  start_sign_in();
  deliver(links({"kiru://auth?code=code-SECRET"}));
  // Four seconds is inside the default window of five, the figure quoted in the log line below.
  now += 4s;
  deliver(links({"kiru://auth?code=code-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{success("tok-SECRET")});
  EXPECT_EQ(backend.request_count(), 1u);
  EXPECT_TRUE(logged("Deep link auth: code déjà traité il y a <5s, ignoré (livraison en double)")) << logs();
}

TEST_F(SignIn, OtherSchemesHostsAndPayloadsAreIgnored) {
  start_sign_in();
  // The host is compared with its case, so "Auth" does not match, and "kiru:auth" has no host at
  // all.
  for (const char* url : {"other://auth?token=tok-SECRET", "kiru://login?token=tok-SECRET",
                          "kiru://Auth?token=tok-SECRET", "kiru:auth?token=tok-SECRET"})
    deliver(links({url}));
  // One element that is not a string discards the whole payload, even with a good link in front of
  // it.
  for (const Json& payload : {Json("kiru://auth?token=tok-SECRET"), Json::array({1}),
                              Json::array({"kiru://auth?token=tok-SECRET", 2}), Json::object()})
    deliver(payload);
  EXPECT_EQ(taken_events(), std::vector<Event>{});
  EXPECT_EQ(cache->cached_session_token(), std::nullopt);
  // A link of the right scheme but another host is logged as received and then left alone, without
  // a warning.
  EXPECT_TRUE(logged("Deep link reçu: kiru://login\n")) << logs();
  EXPECT_FALSE(logged("[warning]")) << logs();
}

// The bad URL does not end the loop over the links. It sends no event, so the only one recorded is
// the success of the second link.
TEST_F(SignIn, AnInvalidUrlIsLoggedCutAndTheNextOneIsStillHandled) {
  start_sign_in();
  deliver(links({"kiru://au th?token=tok-SECRET", "kiru://auth?token=tok-SECRET"}));
  EXPECT_TRUE(logged("URL deep link invalide: kiru://au th\n")) << logs();
  EXPECT_EQ(taken_events(), std::vector<Event>{success("tok-SECRET")});
}

TEST_F(SignIn, ALinkWithNeitherTokenNorCodeIsReported) {
  start_sign_in();
  deliver(links({"kiru://auth?state=SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{failure(kMissingTokenOrCode)});
  EXPECT_TRUE(logged("Deep link auth sans token ni code: kiru://auth\n")) << logs();
}

// The event carries the reason as it is, while the log line carries the prefix exactly once. A
// status failure already starts with it; other reasons, such as a reply that is not JSON, have it
// put in front for the log.
TEST_F(SignIn, AFailedExchangeIsLoggedWithItsPrefixOnceAndSentAsItsReason) {
  // Well below the two-second delay of the last case, which therefore has to time out.
  services.timings.exchange_limit = 200ms;
  struct Case {
    Reply reply;
    std::string reason;  // empty: the HTTP client's own text
  };
  const Case cases[] = {
      {Reply::json(401, {{"code", "UNAUTHORIZED"}}), "Code exchange failed: 401 Unauthorized"},
      {Reply::json(599, {{"token", "tok-SECRET"}}), "Code exchange failed: 599 <unknown status code>"},
      {Reply::text(200, "<html>SECRET</html>"), std::string(backend::kReplyNotJson)},
      {Reply::json(200, {{"token", 5}, {"access_token", "tok-SECRET"}}), std::string(kExchangeWithoutToken)},
      {Reply::json(200, {{"session", {{"id", 1}}}}), std::string(kExchangeWithoutToken)},
      {Reply::json(200, Json::array({"tok-SECRET"})), std::string(kExchangeWithoutToken)},
      {Reply::json(200, {{"token", "tok-SECRET"}}).delay_headers(2s), ""},  // past the limit
  };
  // Gives each case a code of its own. The clock stands still in this test, so a repeated code
  // would be dropped as a duplicate and no exchange would run.
  int n = 0;
  for (const Case& c : cases) {
    route_exchange(c.reply);
    // Empties the captured log so that the checks below cannot match a line from an earlier case.
    log_lines.str("");
    start_sign_in();
    deliver(links({"kiru://auth?code=code-SECRET-" + std::to_string(n++)}));
    auto sent = taken_events();
    ASSERT_EQ(sent.size(), 1u) << c.reason;
    ASSERT_EQ(sent[0].name, kCallbackErrorEvent);
    const std::string reason = sent[0].payload.get<std::string>();
    if (!c.reason.empty()) EXPECT_EQ(reason, c.reason);
    else EXPECT_NE(reason.find("timed out"), std::string::npos) << reason;
    const std::string line =
        reason.starts_with(kExchangeFailedPrefix) ? reason : std::string(kExchangeFailedPrefix) + reason;
    EXPECT_TRUE(logged("[warning] " + line + "\n")) << logs();
    EXPECT_FALSE(logged("Code exchange failed: Code exchange failed")) << logs();
    EXPECT_EQ(cache->cached_session_token(), std::nullopt);
  }
}

TEST_F(SignIn, AnUnreachableBackendFailsWithTheClientsText) {
  std::string closed_base;
  {
    // Lives only for this block. Its address is kept after the server is gone, so the connection
    // attempt fails.
    FakeBackend gone;
    closed_base = gone.base_url();
  }
  // Replaces the base set in SetUp; TearDown removes the variable in either case.
  setenv("KIRU_API_URL_DEV", closed_base.c_str(), 1);
  start_sign_in();
  deliver(links({"kiru://auth?code=code-SECRET"}));
  auto sent = taken_events();
  ASSERT_EQ(sent.size(), 1u);
  const std::string reason = sent[0].payload.get<std::string>();
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(logged("[warning] Code exchange failed: " + reason)) << logs();
}

// The keys are tried in a fixed order: token, access_token, sessionToken, session_token,
// authToken, then the token inside session. The first one present settles it, so
// {"token":5,"access_token":"a"} yields nothing and not "a".
TEST_F(SignIn, TheTokenIsTakenByTheFirstKeyPresent) {
  struct Case {
    const char* reply;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {R"({"token":"t","access_token":"a"})", "t"},
      {R"({"access_token":"a","sessionToken":"s"})", "a"},
      {R"({"sessionToken":"s","session_token":"u","authToken":"x"})", "s"},
      {R"({"session_token":"u","authToken":"x"})", "u"},
      {R"({"authToken":"x","session":{"token":"in"}})", "x"},
      {R"({"session":{"token":"in"}})", "in"},
      {R"({"token":""})", ""},
      {R"({"token":5,"access_token":"a"})", std::nullopt},
      {R"({"token":null,"access_token":"a"})", std::nullopt},
      {R"({"session":{"token":7}})", std::nullopt},
      {R"({"session":"in"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["t"])", std::nullopt},
  };
  // This JSON type sorts its keys, so the order in which the reply lists them plays no part in the
  // result.
  for (const Case& c : cases) EXPECT_EQ(token_from_exchange_reply(nlohmann::json::parse(c.reply)), c.token) << c.reply;
}

// The cache is filled whether or not the keychain takes the token, so the user is signed in for
// this run. The refused write appears only as an error in the log.
TEST_F(SignIn, AKeychainThatRefusesTheWriteStillEndsInSuccess) {
  keychain->refuse_write = platform::KeychainStatus{platform::kKeychainFailure, "the keyring is locked"};
  route_exchange(Reply::json(200, {{"session", {{"token", "tok-SECRET"}}}}));
  start_sign_in();
  deliver(links({"kiru://auth?code=code-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{success("tok-SECRET")});
  EXPECT_EQ(cache->cached_session_token(), "tok-SECRET");
  EXPECT_EQ(keychain->item(), std::nullopt);
  EXPECT_TRUE(logged("[error] Échec de l'écriture du token dans le trousseau: the keyring is locked")) << logs();
  EXPECT_TRUE(logged("Auth callback traité avec succès")) << logs();
}

// A keychain whose writes wait until the test lets them through, as a
// keyring sitting on its unlock prompt does.
class HeldKeychain : public MemoryKeychain {
 public:
  platform::KeychainStatus write(std::string_view service, std::string_view account, std::string_view bytes) override {
    {
      std::unique_lock lock(mutex_);
      // The condition guards against wake-ups without a release, and open_ stays true, so a write
      // that comes after the release passes straight through.
      released_.wait(lock, [&] { return open_; });
    }
    // The lock is given up before this call, so the stored write does not run under the gate's
    // mutex.
    return MemoryKeychain::write(service, account, bytes);
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Wakes every waiting write, after the mutex is free for them to take.
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// The wait for the keychain is limited, not the write itself. After 50 ms the sign-in goes on to
// its success and logs the time-out, while the write is still waiting at the gate.
TEST_F(SignIn, AKeychainThatDoesNotAnswerDoesNotHoldTheSignInBack) {
  auto held = std::make_shared<HeldKeychain>();
  services.keychain = held;
  services.timings.keychain_write_limit = 50ms;
  start_sign_in();
  deliver(links({"kiru://auth?token=tok-SECRET"}));
  EXPECT_EQ(taken_events(), std::vector<Event>{success("tok-SECRET")});
  EXPECT_EQ(cache->cached_session_token(), "tok-SECRET");
  EXPECT_TRUE(logged("[error] Échec de l'écriture du token dans le trousseau: Keychain write timed out after 50 ms"))
      << logs();
  EXPECT_EQ(keychain_write_timeout_text(kKeychainWriteLimit), "Keychain write timed out after 5000 ms");

  // The write was not abandoned: once the keyring answers, the token is kept.
  held->release();
  // The write finishes on its own time after the release, so this polls for it, for at most 500
  // times 10 ms, about five seconds, and stops as soon as the item is there.
  for (int i = 0; i < 500 && !held->item(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(held->item(), "tok-SECRET");
}

TEST_F(SignIn, TwoCodesRunTwoExchanges) {
  // Builds each token from the code in its request, so the cached token tells which exchange wrote
  // it.
  backend.route("POST", std::string(kExchangePath), [](const kiru::testing::RecordedRequest& r) {
    return Reply::json(200, {{"token", "for-" + r.json()["code"].get<std::string>()}});
  });
  start_sign_in();
  // Both links are handled before the io_context runs, so both pass the pending check before
  // either exchange can end the sign-in.
  deliver(links({"kiru://auth?code=a-SECRET", "kiru://auth?code=b-SECRET"}));
  auto sent = taken_events();
  // The first success ends the sign-in, but both exchanges were already under way.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(backend.request_count(), 2u);
  // Which exchange finishes last is not fixed, so either token may be the one left in the cache.
  EXPECT_TRUE(cache->cached_session_token() == "for-a-SECRET" || cache->cached_session_token() == "for-b-SECRET");
}

}  // namespace
}  // namespace kiru::auth
