// The audio check through the command table, with the real session sink
// over fake sources: one table of steps walks the check's life (bad source,
// unknown and replaced identifiers, a session in the way, a start that
// fails, measuring, a stalled source, the system helper's kill, stopping
// twice); the timeout has a case of its own.
#include "listening/audio_check/audio_check.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <thread>

#include "app/command_table.h"
#include "core/runtime/runtime.h"
#include "fake_captures.h"
#include "listening/memory/listen_context_store.h"
#include "support/command_harness.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using commands::testing::ok;
using commands::testing::rejected;
using kiru::testing::FakeCaptures;

// Routes real commands against a registry built by hand, with fake captures as the audio sources.
// The states are held here as well as in the registry, so a test can set up a live session without
// starting one.
class AudioCheck : public ::testing::Test {
 protected:
  // Fifteen seconds is meant to outlast the steps, so a check ends there by a stop, a replacement
  // or a failure. The timeout fixture below passes 300 ms.
  explicit AudioCheck(std::chrono::milliseconds timeout = 15s) {
    registry_.manage(realtime_);
    registry_.manage(checks_);
    registry_.manage_new<ListenContextStore>();
    RealtimeOptions options;
    options.check_stop_poll = 10ms;
    registry_.manage(std::make_shared<RealtimeOptions>(options));
    registry_.manage(std::make_shared<AudioCheckOptions>(AudioCheckOptions{timeout, 700ms}));
    captures_.install(registry_);
  }

  // The route answers through a responder, possibly from another thread, so this polls until the
  // answer is there or 20 seconds have gone by. Callers compare the text, in the form ok() and
  // rejected() build.
  std::string call(std::string name, Json args) {
    commands::testing::Answer answer;
    commands::Host host{&registry_, &runtime_.io(), nullptr, runtime_.blocking().get_executor()};
    commands::route(commands::command_table(), host, commands::Invocation{std::move(name), std::move(args), "main"},
                    answer.responder());
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!answer.answered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return answer.text();
  }
  // A refusal comes back as a JSON string, so a failing step can still print it with dump().
  Json status_of(const std::string& id) {
    auto text = call("audio_check_status", Json{{"id", id}});
    return text.starts_with("ok ") ? Json::parse(text.substr(3)) : Json(text);
  }
  // Asks through the status command itself every 10 ms, so what is waited for is what the UI would
  // see. Returns false once 20 seconds are over.
  bool eventually(const std::string& id, const std::function<bool(const Json&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(status_of(id))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared first, destroyed last: the captures end before the loop goes.
  Runtime runtime_{2, 1};
  StateRegistry registry_;
  std::shared_ptr<RealtimeState> realtime_ = std::make_shared<RealtimeState>();
  std::shared_ptr<AudioCheckState> checks_ = std::make_shared<AudioCheckState>();
  FakeCaptures captures_{20ms};
};

// Commands are compared as text, so the fields stand in the order in which the status command
// writes them.
Json status(bool active, bool received, bool detected, double level, bool failed) {
  return Json{{"active", active}, {"received", received}, {"detected", detected}, {"level", level}, {"failed", failed}};
}

TEST_F(AudioCheck, LifeOfChecksAsSteps) {
  // A sine that peaks at half of full scale has a root mean square near 0.354, which is why the
  // step below asks for a level above 0.3.
  const auto tone = kiru::testing::pcm_tone(440, 0.5, 4096);
  const auto quiet = kiru::testing::pcm_silence(4096);
  // A step runs `before`, then its command, then waits for `then`, each only if given. The steps
  // share one fixture and build on each other: "b" can replace "a" only because an earlier step
  // started "a".
  struct Step {
    std::string what;
    std::function<void()> before;
    std::string command;
    Json args;
    std::string answer;  // exact answer; empty: not checked
    std::function<bool(const Json&)> then;  // waited for on the status of `id`
    std::string id;
  };
  // Returns a closure that runs later, so `on` is captured by value; a reference to the parameter
  // would dangle by then. It only flips the flag in the record, with no connection behind it.
  auto session_active = [&](bool on) {
    return [&, on] { (void)realtime_->session->with([&](SessionRecord& r) { r.is_active = on; }); };
  };
  // Before any check an identifier is not found; once one has run, any other identifier is
  // "replaced", even "b", which has not been started yet. `received` and `detected` stay set when
  // the source stalls, while the level falls to 0. A new check starts with both cleared, which the
  // silent "b" shows. A start that fails still leaves a status behind, marked failed, and the next
  // check can start over it.
  const std::vector<Step> steps = {
      {"status before any check", nullptr, "audio_check_status", {{"id", "a"}}, rejected("audio_check_not_found")},
      {"stop of an unknown check", nullptr, "stop_audio_check", {{"id", "a"}}, ok(nullptr)},
      {"source with a capital", nullptr, "start_audio_check", {{"id", "a"}, {"source", "Mic"}}, rejected("invalid_audio_source")},
      {"a session is live", session_active(true), "start_audio_check", {{"id", "a"}, {"source", "mic"}},
       rejected("session_already_active")},
      {"microphone check starts", session_active(false), "start_audio_check", {{"id", "a"}, {"source", "mic"}}, ok(nullptr)},
      {"fresh check", nullptr, "audio_check_status", {{"id", "a"}}, ok(status(true, false, false, 0, false))},
      {"a tone is measured", [&] { captures_.stream(tone); }, "", {}, "",
       [](const Json& s) { return s["received"] == true && s["detected"] == true && s["level"].get<double>() > 0.3; }, "a"},
      {"a stalled source reads as silence", [&] { captures_.stream(std::nullopt); }, "", {}, "",
       [](const Json& s) { return s["level"] == 0.0 && s["detected"] == true && s["active"] == true; }, "a"},
      {"another identifier", nullptr, "audio_check_status", {{"id", "b"}}, rejected("audio_check_replaced")},
      {"a second check replaces the first", nullptr, "start_audio_check", {{"id", "b"}, {"source", "mic"}}, ok(nullptr)},
      {"the first one ended", nullptr, "audio_check_status", {{"id", "a"}}, rejected("audio_check_replaced")},
      {"silence is received, not detected", [&] { captures_.stream(quiet); }, "", {}, "",
       [](const Json& s) { return s["received"] == true && s["detected"] == false && s["active"] == true; }, "b"},
      {"stop", nullptr, "stop_audio_check", {{"id", "b"}}, ok(nullptr)},
      {"stopped keeps its flags", nullptr, "audio_check_status", {{"id", "b"}}, ok(status(false, true, false, 0, false))},
      {"stop again", nullptr, "stop_audio_check", {{"id", "b"}}, ok(nullptr)},
      {"a microphone that cannot open", [&] { captures_.fail_next_start("Aucun périphérique d'entrée audio disponible"); },
       "start_audio_check", {{"id", "c"}, {"source", "mic"}}, rejected("Aucun périphérique d'entrée audio disponible")},
      {"shows the failure", nullptr, "audio_check_status", {{"id", "c"}}, ok(status(false, false, false, 0, true))},
      {"system check starts", nullptr, "start_audio_check", {{"id", "d"}, {"source", "system"}}, ok(nullptr)},
      {"the helper breaks down", [&] { captures_.die(); }, "", {}, "",
       [](const Json& s) { return s["failed"] == true && s["active"] == false; }, "d"},
      {"system check again", nullptr, "start_audio_check", {{"id", "e"}, {"source", "system"}}, ok(nullptr)},
      {"its stop kills the helper", nullptr, "stop_audio_check", {{"id", "e"}}, ok(nullptr)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) step.before();
    if (!step.command.empty()) EXPECT_EQ(call(step.command, step.args), step.answer);
    // On failure this prints one more status, read after the wait gave up.
    if (step.then) EXPECT_TRUE(eventually(step.id, step.then)) << status_of(step.id).dump();
  }
  // Every capture ended; the killed helper was reaped.
  for (std::size_t i = 0; i < captures_.started_count(); ++i) EXPECT_TRUE(captures_.wait_ended(i, 20s)) << i;
  // Checks a, b, d and e started a capture; the failed start of c is not counted. The last of them
  // is e's, a system capture, so it has a helper.
  auto last = captures_.started(captures_.started_count() - 1);
  ASSERT_TRUE(last && last->helper_pid > 0);
  // Signal 0 sends nothing and only asks whether the pid exists. A killed child that nobody has
  // waited for still exists, so the loop ends only when the helper has been reaped.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::kill(last->helper_pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(last->helper_pid, 0), 0);
}

class AudioCheckTimeout : public AudioCheck {
 protected:
  AudioCheckTimeout() : AudioCheck(300ms) {}
};

// No stop command is sent, so the check can only end through its timeout.
TEST_F(AudioCheckTimeout, ACheckLeftRunningStopsItself) {
  ASSERT_EQ(call("start_audio_check", Json{{"id", "t"}, {"source", "mic"}}), ok(nullptr));
  captures_.stream(kiru::testing::pcm_tone(440, 0.5, 4096));
  // This holds even if the check has already timed out by the time it is asked, since the flag
  // outlives the check.
  ASSERT_TRUE(eventually("t", [](const Json& s) { return s["detected"] == true; }));
  ASSERT_TRUE(eventually("t", [](const Json& s) { return s["active"] == false; }));
  // Running out of time is not a failure: the flags stay as measured, the level goes back to 0 and
  // `failed` remains false.
  EXPECT_EQ(status_of("t"), status(false, true, true, 0, false));
  EXPECT_TRUE(captures_.wait_ended(0, 20s));
}

}  // namespace
}  // namespace kiru::realtime
