// The listening session through the command table, as the listen window
// calls it (support/session_host.h): against the fake backend (user, mint),
// the fake realtime websocket server and the fake audio sources, with a real
// usage outbox in a temporary folder. The io_context runs on a thread of its
// own, like the app's runtime, while the test thread plays the main thread.

#include <algorithm>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "account/usage/outbox_fixture.h"
#include "core/encoding/base64.h"
#include "fake_backend.h"
#include "fake_captures.h"
#include "fake_realtime_server.h"
#include "tls_front.h"
#include "question_detection_routes.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"
#include "listening/transport/outgoing_queue.h"
#include "support/account_fixture.h"
#include "support/session_host.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::FakeBackend;
using kiru::testing::FakeCaptures;
using kiru::testing::FakeRealtimeServer;
using kiru::testing::Reply;
using Json = kiru::Json;
// The bound on a single wait for something another thread or the server must bring about. A
// condition that comes true sooner ends the wait, so the full length is spent when a test is about
// to fail.
constexpr auto kWait = kiru::testing::SessionHost::kWait;

// Limits scaled down so that a lost link shows within a test's patience. The heartbeat timeout is
// three periods (300 ms against 100 ms): keep it well above one period, or a pong that is merely
// late on a busy machine would end sessions that should stay up.
RealtimeOptions shortened_options() {
  RealtimeOptions options;
  options.heartbeat_period = 100ms;
  options.heartbeat_timeout = 300ms;
  options.check_stop_poll = 5ms;
  options.connect_limit = 5s;
  options.mint_limit = 5s;
  return options;
}

// The host is a base class, so it is built before the captures and the log stream and destroyed
// after them. Whatever it still runs at the end could therefore use members that are already gone,
// which is why the destructor here shuts it down itself.
class RealtimeSessionTest : public ::testing::Test, public kiru::testing::SessionHost {
 protected:
  // Installs the fake captures before a test can call start, and hangs one sink on both loggers so
  // that their lines land in a single text in the order written.
  RealtimeSessionTest() : SessionHost(shortened_options()) {
    captures.install(registry);
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    log::target("app_lib::realtime")->sinks().push_back(log_sink_);
    log::target("app_lib::realtime::transport")->sinks().push_back(log_sink_);
  }

  // The host stops first, while the captures and the log stream still exist and before the sink
  // lists change, since spdlog does not guard those lists against a logger in use. The sink must
  // then leave both loggers: they outlive the fixture, and the sink holds a reference to its
  // stream.
  ~RealtimeSessionTest() override {
    shut_down();
    for (auto name : {"app_lib::realtime", "app_lib::realtime::transport"}) {
      auto& sinks = log::target(name)->sinks();
      std::erase(sinks, log_sink_);
    }
  }

  // Returns the command's answer as text, "ok null" for a start that worked and "error " plus the
  // reason otherwise. Arguments passed in replace the default as a whole, so a test with its own
  // must name the token again.
  std::string start(Json args = {{"token", "tok"}}) { return call("start_realtime_session", std::move(args)); }

  // The client events of a type the server received on a connection.
  std::vector<Json> received(std::size_t connection, std::string_view type) {
    // Copies taken at the moment of the call, in order of arrival. Events that come later are not
    // in the list, so wait first and ask for the list afterwards.
    std::vector<Json> out;
    for (auto& e : server.client_events(connection))
      if (e.value("type", "") == type) out.push_back(e);
    return out;
  }
  // Satisfied by count or more events. A test that means an exact number has to compare the size
  // of received() after the wait.
  bool wait_received(std::size_t connection, std::string_view type, std::size_t count = 1) {
    return server.wait_until([&] { return received(connection, type).size() >= count; }, kWait);
  }
  // The client's close frame has reached the server on a connection.
  bool wait_close_frame(std::size_t connection) {
    // Looks through the raw frames, since a close is a websocket control frame and not one of the
    // JSON client events.
    return server.wait_until([&] {
      for (auto& f : server.frames(connection))
        if (f.opcode == FakeRealtimeServer::Opcode::Close) return true;
      return false;
    }, kWait);
  }
  // Runs fn on the live session's record and hands back its result by value: the plain auto return
  // type drops references, so nothing points into the record once with() is over. The result is
  // dereferenced unchecked, so fn has to return something; callers with a void fn use with()
  // directly.
  template <class F>
  auto record(F&& fn) {
    return *registry.get<RealtimeState>()->session->with(std::forward<F>(fn));
  }
  std::string logs() {
    log_sink_->flush();
    return log_text_.str();
  }

  FakeCaptures captures{5ms};

 private:
  // Declared before the sink and so destroyed after it, because the sink writes through a
  // reference to this stream.
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

TEST_F(RealtimeSessionTest, AStartedSessionConfiguresFirstCarriesAudioAndTranscriptAndStopsCleanly) {
  // The context's short response length is what sets the limit of 160 output tokens checked
  // further down.
  ASSERT_EQ(start({{"token", "tok"}, {"context", {{"mode", "interview"}, {"responseLength", "short"}}}}), "ok null");
  EXPECT_EQ(event_names(), std::vector<std::string>{"realtime:connected"});

  // The mint: the token as bearer, the body's keys in ascending order.
  auto mint = backend.requests_to("/api/ai/openai/realtime-session").at(0);
  EXPECT_EQ(mint.header("Authorization"), "Bearer tok");
  const auto body = Json::parse(mint.body);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"input_audio_format", "instructions", "model", "output_audio_format", "voice"}));
  // Looks at the raw bytes, as a parsed object may list its keys in an order of its own. Position
  // 1 is just behind the opening brace, so this key really was sent first.
  EXPECT_EQ(mint.body.find("\"input_audio_format\""), 1u);

  // The upgrade carries the minted secret; the configuration goes first.
  auto upgrade = server.upgrade(0);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->target, "/v1/realtime?model=gpt-realtime-mini");
  EXPECT_EQ(upgrade->headers["authorization"], "Bearer sec-1");
  ASSERT_TRUE(wait_received(0, "session.update"));
  // The wait above accepts the event anywhere in the stream; index 0 is what shows that nothing
  // was sent ahead of the configuration.
  EXPECT_EQ(server.client_events(0).at(0).value("type", ""), "session.update");
  EXPECT_EQ(record([](SessionRecord& r) { return r.max_output_tokens; }), 160u);

  // Fed PCM arrives as append events, in order.
  const auto tone = testing::pcm_tone(440, 0.3, 4096);
  // One fed chunk is expected to come out as one append event holding exactly its bytes, so the
  // comparison is with the base64 of the whole tone.
  captures.feed(tone);
  ASSERT_TRUE(wait_received(0, "input_audio_buffer.append"));
  EXPECT_EQ(received(0, "input_audio_buffer.append").at(0)["audio"], encoding::base64_encode(tone));

  // Pause clears the provider's buffer; audio fed while paused never goes out.
  ASSERT_EQ(call("pause_realtime_session"), "ok null");
  ASSERT_TRUE(wait_received(0, "input_audio_buffer.clear"));
  captures.feed(testing::pcm_silence(100));
  // The paused chunk must be consumed before the resume. Without this wait the capture could
  // deliver it after the session is running again, and it would rightly go out.
  ASSERT_TRUE(captures.wait_drained(0, kWait));
  ASSERT_EQ(call("resume_realtime_session"), "ok null");
  captures.feed(testing::pcm_silence(200));
  ASSERT_TRUE(wait_received(0, "input_audio_buffer.append", 2));
  auto appends = received(0, "input_audio_buffer.append");
  // Exactly two: the tone and the chunk fed after the resume. The silences differ in length, 100
  // and 200, so a leaked paused chunk would show both in the count and in the content of the
  // second append.
  ASSERT_EQ(appends.size(), 2u);
  EXPECT_EQ(appends[1]["audio"], encoding::base64_encode(testing::pcm_silence(200)));

  // The provider's transcription reaches the UI and the recent transcript.
  server.push({{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", "i1"}, {"content_index", 0}, {"delta", "Hel"}});
  server.push({{"type", "conversation.item.input_audio_transcription.completed"},
               {"item_id", "i1"},
               {"content_index", 0},
               {"transcript", "Hello there"}});
  ASSERT_TRUE(wait_event("realtime:transcript-final"));
  // The earlier delta "Hel" produces an event for the UI but no entry here; the recent transcript
  // holds the completed text alone.
  EXPECT_EQ(call("get_recent_transcript"), "ok [\"Hello there\"]");

  // Stop: a close frame, the final total into the outbox, no interruption.
  (void)registry.get<RealtimeState>()->session->with([](SessionRecord& r) { r.usage_total = 300 + 120; });
  // The total of 420 was put into the record by hand, so the row shows that stop takes the figure
  // from there. The row is read without polling for it, which requires stop to have stored it by
  // the time it has answered and the close frame has arrived.
  ASSERT_EQ(call("stop_realtime_session"), "ok null");
  ASSERT_TRUE(wait_close_frame(0));
  EXPECT_EQ(usage_outbox::testing::read_rows(*outbox)["r1"].total, 420);
  EXPECT_EQ(usage_outbox::testing::read_rows(*outbox)["r1"].owner, "u1");
  ASSERT_TRUE(captures.wait_ended(0, kWait));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"realtime:connected", "realtime:transcript-delta", "realtime:transcript-final",
                                                     "realtime:requests", "realtime:disconnected"}));
  // Both must hold after a stop: a sender left in the record would keep the ended link's queue
  // reachable for later audio.
  EXPECT_FALSE(record([](SessionRecord& r) { return r.is_active || r.sender != nullptr; }));

  // Neither the token, the minted secret nor the authorization header is logged.
  const auto text = logs();
  // Finding a line that must be there proves that the log is being captured; without it the two
  // searches for secrets below would pass on an empty text.
  EXPECT_NE(text.find("stage=websocket outcome=connected"), std::string::npos);
  EXPECT_EQ(text.find("sec-1"), std::string::npos);
  EXPECT_EQ(text.find("Bearer"), std::string::npos);
}

TEST_F(RealtimeSessionTest, ACompletedSpeechTurnIsAnsweredThroughQuestionDetection) {
  // The registry's options object is changed before the start, so the session runs with a 50 ms
  // quiet time looked at in 20 ms steps and the turn ends soon after speech stops.
  auto options = registry.get<RealtimeOptions>();
  options->end_of_turn_period = 20ms;
  options->turn_quiet_time = 50ms;
  // The follow-up block travels inside the answer's own text, so the session has to split it off:
  // the suggestions end up on the request and the answer keeps just its first line.
  const std::string answer = "Ship on Friday.\n<kiru_followups>[{\"label\":\"Why\",\"instruction\":\"Explain why\"}]</kiru_followups>";
  // The answer is streamed in two pieces cut at byte 8, the length of "Ship on ", so the pieces
  // join back to the full text. The closing reply carries the question and the complete answer
  // again.
  backend.route("POST", std::string(testing::kQuestionDetectionRoute),
                testing::detection_sse(testing::detection_stream({"Ship on ", answer.substr(8)}, testing::detection_reply("When do we ship?", answer))));
  ASSERT_EQ(start({{"token", "tok"}, {"context", {{"language", "auto"}}}}), "ok null");
  captures.feed(testing::pcm_silence(200));

  server.push({{"type", "input_audio_buffer.speech_started"}, {"item_id", "i1"}});
  // The text arrives while the turn is still open, before speech_stopped, and has blanks at both
  // ends. The prompt and the stored question are expected without them.
  server.push({{"type", "conversation.item.input_audio_transcription.completed"},
               {"item_id", "i1"},
               {"content_index", 0},
               {"transcript", " When do we ship? "}});
  server.push({{"type", "input_audio_buffer.speech_stopped"}, {"item_id", "i1"}});
  ASSERT_TRUE(wait_event("realtime:answer-end"));

  auto sent = backend.requests_to(testing::kQuestionDetectionRoute);
  // A single request for the turn: the repeated end-of-turn checks must not ask again while the
  // answer is on its way.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  // The prompt is JSON text inside a JSON body, so it takes a second parse to reach its fields.
  const auto prompt = Json::parse(sent[0].json()["userPrompt"].get<std::string>());
  EXPECT_EQ(prompt["transcript"], "When do we ship?");

  auto names = event_names();
  // Connection and transcript events come earlier and are not at issue here, so the order is
  // compared from the answer's start to the end of the list.
  const auto first = std::find(names.begin(), names.end(), "realtime:answer-start");
  ASSERT_NE(first, names.end());
  EXPECT_EQ(std::vector<std::string>(first, names.end()),
            (std::vector<std::string>{"realtime:answer-start", "realtime:answer-chunk", "realtime:request-updated",
                                      "realtime:answer-chunk", "realtime:request-updated", "realtime:question-promoted",
                                      "realtime:answer-chunk", "realtime:request-updated", "realtime:requests",
                                      "realtime:answer-end"}));
  // The follow-up block never reaches the answer's text.
  EXPECT_EQ(event_payload("realtime:answer-end"), Json({{"answer", "Ship on Friday."}, {"question", "When do we ship?"}}));
  // The first three characters are the "ok " in front of the command's JSON.
  const auto requests = Json::parse(call("get_listen_requests").substr(3));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["status"], "answered");
  EXPECT_EQ(requests[0]["question"], "When do we ship?");
  EXPECT_EQ(requests[0]["answer"], "Ship on Friday.");
  EXPECT_EQ(requests[0]["suggestions"], Json::parse(R"([{"label":"Why","instruction":"Explain why"}])"));
  // "auto" names no answer language.
  EXPECT_EQ(requests[0]["translationLanguage"], nullptr);
  // The turn is used up: its item went to the history.
  EXPECT_TRUE(record([](SessionRecord& r) {
    // All three must change together: a pending flag or leftover parts would let the same speech
    // be answered again, and the history is what remembers the item as done.
    return !r.turn_answer_pending && r.turn_parts.empty() && r.turn_history == std::deque<std::string>{"i1"};
  }));
}

TEST_F(RealtimeSessionTest, StartFailuresAnswerTheirTextAndLeaveTheSessionIdle) {
  struct Case {
    // One way for a start to fail. arrange spoils a single thing in an otherwise working setup,
    // and args left as {} is a null Json, which stands for the default arguments.
    const char* name;
    std::function<void()> arrange;
    Json args;
    std::string answer;  // exact, or a prefix when it ends with "…"
  };
  auto user = [&](Json u) { backend.route("GET", "/api/auth/get-session", Reply::json(200, {{"user", u}})); };
  // The provider over TLS: a certificate for "localhost" from an authority
  // the app trusts only when SSL_CERT_FILE names it.
  kiru::testing::TlsFront front(dir.path(), server.port());
  // Holds the certificate variable for the case that needs it. It lives outside the loop so that a
  // case's arrange can set it and the next round can drop it before anything else is tried.
  std::optional<account::testing::ScopedEnv> trust;
  // In the pointer case the nested session.client_secret exists but has no value, and the start
  // fails although the top-level client_secret holds "s": the first place found decides, with no
  // falling back. For the two capture failures the answer is a fixed code, not the source's own
  // message.
  const std::vector<Case> cases = {
      {"refused with a known code", [&] { mint_reply(Reply::status_only(429).with_error_code("RATE_LIMIT_EXCEEDED")); }, {}, "RATE_LIMIT_EXCEEDED"},
      {"refused with an unknown code", [&] { mint_reply(Reply::status_only(500).with_error_code("NOPE")); }, {},
       "Realtime session request failed: 500 Internal Server Error"},
      {"the mint never answers",
       [&] {
         Reply stalled = Reply::status_only(200);
         stalled.stall_before_headers = true;
         mint_reply(stalled);
       },
       {}, "no response headers within the time limit"},
      {"not JSON", [&] { mint_reply(Reply::text(200, "<html>")); }, {}, "Invalid realtime session payload: invalid JSON"},
      {"first present pointer wins",
       [&] { mint_reply(Reply::json(200, {{"session", {{"client_secret", {{"other", 1}}}}}, {"client_secret", {{"value", "s"}}}})); }, {},
       "Invalid realtime session payload: missing client secret"},
      {"empty secret", [&] { mint_reply(Reply::json(200, {{"client_secret", ""}})); }, {}, "Invalid realtime session payload: missing client secret"},
      {"user without id", [&] { user(Json{{"name", "x"}}); }, {}, "Missing authenticated usage owner"},
      {"user id not a string", [&] { user(Json{{"id", 7}}); }, {}, "Missing authenticated usage owner"},
      {"control character in the secret", [&] { mint_reply(Reply::json(200, {{"client_secret", "a\x01" "b"}})); }, {},
       "failed to parse header value"},
      {"upgrade refused", [&] { server.set_upgrade_mode(FakeRealtimeServer::UpgradeMode::Refuse); }, {}, "websocket_connect_failed: …"},
      {"plain ws to another host", [&] { origin->origin = "ws://192.0.2.1:9"; }, {}, "websocket_connect_failed: …"},
      {"wss to a server that speaks no TLS",
       [&] { origin->origin = "wss://127.0.0.1:" + std::to_string(server.port()); }, {}, "websocket_connect_failed: …"},
      {"untrusted certificate",
       [&] {
         trust.emplace("SSL_CERT_FILE", "/nonexistent");
         origin->origin = front.origin();
       },
       {}, "websocket_connect_failed: certificate verify failed…"},
      {"trusted certificate for another name",
       [&] {
         // Here the authority is trusted, so the name alone is wrong: the certificate is for
         // "localhost" and the origin says 127.0.0.1. This keeps the host name check apart from
         // the trust check of the case before.
         trust.emplace("SSL_CERT_FILE", front.ca_file().c_str());
         origin->origin = "wss://127.0.0.1:" + std::to_string(front.port());
       },
       {}, "websocket_connect_failed: certificate verify failed…"},
      {"microphone cannot start", [&] { captures.fail_next_start("Aucun périphérique d'entrée audio disponible"); }, {},
       "mic_capture_start_failed"},
      {"helper cannot start", [&] { captures.fail_next_start("audiotee: pas de stdout"); },
       Json{{"token", "tok"}, {"audioSource", "system"}}, "system_audio_start_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the user, the mint reply, the upgrade mode, the origin and the certificate
    // variable, since the previous case changed one or more of them. Anything a new case alters
    // has to be restored here too, or the cases after it fail for the wrong reason.
    backend.route("GET", "/api/auth/get-session", Reply::json(200, {{"user", {{"id", "u1"}}}}));
    mint_reply(Reply::json(200, {{"client_secret", {{"value", "sec-1"}}}}));
    server.set_upgrade_mode(FakeRealtimeServer::UpgradeMode::Accept);
    origin->origin = server.origin();
    trust.reset();
    c.arrange();
    const std::string answer = start(c.args.is_null() ? Json{{"token", "tok"}} : c.args);
    // The ellipsis takes three bytes in UTF-8, so its length is measured and not assumed to be
    // one. "websocket_connect_failed: …" thus accepts any answer that begins with "error
    // websocket_connect_failed: ", leaving the system's own wording open.
    if (c.answer.ends_with("…"))
      EXPECT_TRUE(answer.starts_with("error " + c.answer.substr(0, c.answer.size() - std::string("…").size()))) << answer;
    else
      EXPECT_EQ(answer, "error " + c.answer);
    EXPECT_FALSE(record([](SessionRecord& r) { return r.is_active || r.sender != nullptr; }));
  }
  // Counted over all the cases: a failed start is told through its answer alone, without a
  // connected or disconnected event.
  EXPECT_TRUE(event_names().empty());
  // A start after all of them still works.
  origin->origin = server.origin();
  EXPECT_EQ(start(), "ok null");
}

TEST_F(RealtimeSessionTest, ASecondStartWaitsForTheFirstAndIsRefusedWithoutAskingTheBackend) {
  std::string first, second;
  std::thread a([&] { first = start(); });
  std::thread b([&] { second = start(); });
  a.join();
  b.join();
  // Either thread may win, so the answers are sorted before comparing; "error" sorts ahead of
  // "ok".
  std::vector<std::string> answers{first, second};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"error Session already active", "ok null"}));
  // One mint for two starts shows that the loser was turned away before it reached the backend.
  // The later start on the running session must leave the count at one as well.
  EXPECT_EQ(backend.requests_to("/api/ai/openai/realtime-session").size(), 1u);
  EXPECT_EQ(start(), "error Session already active");
  EXPECT_EQ(backend.requests_to("/api/ai/openai/realtime-session").size(), 1u);
}

TEST_F(RealtimeSessionTest, ARunningAudioCheckIsStoppedBeforeTheStart) {
  // A check built by hand and registered as the current one, with no real capture behind it; the
  // thread below plays that part.
  auto check = std::make_shared<SharedSession>();
  (void)check->with([](SessionRecord& r) {
    r.is_active = true;
    r.audio_check = AudioCheckStatus{0.4, true, true, true, false};
  });
  (void)registry.get<AudioCheckState>()->current.with([&](std::optional<RegisteredAudioCheck>& c) { c = RegisteredAudioCheck{"c1", check}; });
  // The check's capture ends a while after its record goes inactive.
  std::thread capture([&] {
    while (*check->with([](SessionRecord& r) { return r.is_active; })) std::this_thread::sleep_for(1ms);
    // Some four polls of the 5 ms stop poll, so the start has to wait for capture_ended and cannot
    // pass by finding it set on its first look.
    std::this_thread::sleep_for(20ms);
    (void)check->with([](SessionRecord& r) { r.capture_ended = true; });
  });
  EXPECT_EQ(start(), "ok null");
  capture.join();
  auto status = *check->with([](SessionRecord& r) { return *r.audio_check; });
  // Stopping resets what describes the present, the active flag and the level, and keeps what the
  // check found out.
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.level, 0.0);
  EXPECT_TRUE(status.detected);
}

TEST_F(RealtimeSessionTest, ACheckWhoseCaptureNeverEndsKeepsTheSessionFromStarting) {
  auto check = std::make_shared<SharedSession>();
  (void)check->with([](SessionRecord& r) {
    r.is_active = true;
    r.audio_check = AudioCheckStatus{0.0, true, false, false, false};
  });
  (void)registry.get<AudioCheckState>()->current.with([&](std::optional<RegisteredAudioCheck>& c) { c = RegisteredAudioCheck{"c1", check}; });
  // Nothing sets capture_ended here, so the start gives up waiting. The check has still been told
  // to stop, as its inactive record shows, and no session was minted.
  EXPECT_EQ(start(), "error audio_check_stop_pending");
  EXPECT_TRUE(backend.requests_to("/api/ai/openai/realtime-session").empty());
  EXPECT_FALSE(check->with([](SessionRecord& r) { return r.is_active; }).value());
}

TEST_F(RealtimeSessionTest, EveryWayTheConnectionIsLostEndsTheSessionWithTheSameEvents) {
  struct Case {
    const char* name;
    std::function<void()> lose;
    std::vector<std::string> reasons;  // any of these is logged; none for a capture breakdown
    bool interrupted;                  // a capture breakdown ends the session without "interrupted"
  };
  const std::vector<Case> cases = {
      // The audio keeps flowing: the writer may meet the closed link before the reader reads the close.
      {"the server closes", [&] { server.send_close(); }, {"reader_closed", "writer_send_failed"}, true},
      {"the link drops", [&] { server.drop(); }, {"reader_eof"}, true},
      {"pings go unanswered", [&] { server.set_pong_mode(FakeRealtimeServer::PongMode::Silent); }, {"heartbeat_timeout"}, true},
      {"pongs carry other bytes", [&] { server.set_pong_mode(FakeRealtimeServer::PongMode::Wrong); }, {"heartbeat_timeout"}, true},
      {"the capture breaks down", [&] { captures.die(); }, {}, false},
  };
  // Each round starts one session and so one capture; this index picks the capture that belongs to
  // the current round.
  std::size_t connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two pong cases leave the server silent or answering wrongly, and the rounds after them
    // need a link that stays up until they break it themselves.
    server.set_pong_mode(FakeRealtimeServer::PongMode::Echo);
    ASSERT_EQ(start(), "ok null");
    server.push({{"type", "conversation.item.input_audio_transcription.completed"},
                 {"item_id", "i1"},
                 {"content_index", 0},
                 {"transcript", "Old words"}});
    // Waiting for the transcript before clearing keeps its event, and the connected one, out of
    // the list, so what remains is caused by the loss. The words themselves serve the check after
    // the loop.
    ASSERT_TRUE(wait_event("realtime:transcript-final"));
    (void)registry.get<RealtimeState>()->session->with([](SessionRecord& r) { r.usage_total = 77; });
    clear_events();
    c.lose();
    ASSERT_TRUE(wait_event("realtime:disconnected"));
    // For a lost link this gives requests, transport-interrupted, disconnected; for a capture
    // breakdown mic-capture-failed, requests, disconnected. Disconnected is last in both, which is
    // why waiting for it is enough before comparing the whole list.
    std::vector<std::string> expected{"realtime:requests"};
    if (c.interrupted) expected.push_back("realtime:transport-interrupted");
    if (!c.interrupted) expected.insert(expected.begin(), "realtime:mic-capture-failed");
    expected.push_back("realtime:disconnected");
    EXPECT_EQ(event_names(), expected);
    if (!c.reasons.empty())
      EXPECT_TRUE(std::ranges::any_of(c.reasons, [&](const std::string& reason) {
        return logs().find("disconnected reason=" + reason) != std::string::npos;
      })) << logs();
    EXPECT_FALSE(record([](SessionRecord& r) { return r.is_active || r.sender != nullptr; }));
    // The usage is recorded once, locally.
    ASSERT_TRUE(server.wait_until([&] { return usage_outbox::testing::read_rows(*outbox)["r1"].total == 77; }, kWait));
    ASSERT_TRUE(captures.wait_ended(connection, kWait));
    ++connection;
  }
  // The next session starts with an empty recent transcript.
  ASSERT_EQ(start(), "ok null");
  // "Old words" was spoken in all the rounds before, so an empty list shows that the start cleared
  // it.
  EXPECT_EQ(call("get_recent_transcript"), "ok []");
}

TEST_F(RealtimeSessionTest, AHealthyLinkPingsOncePerPeriodAndStaysUp) {
  auto options = registry.get<RealtimeOptions>();
  // Raised from 300 ms so that a slow machine cannot turn a late pong into a lost link while the
  // pings are counted.
  options->heartbeat_timeout = 5s;  // answered pings only: nothing may end the link
  ASSERT_EQ(start(), "ok null");
  auto pings = [&] {
    std::vector<FakeRealtimeServer::Frame> out;
    for (auto& f : server.frames(0))
      if (f.opcode == FakeRealtimeServer::Opcode::Ping) out.push_back(f);
    return out;
  };
  ASSERT_TRUE(server.wait_until([&] { return pings().size() >= 3; }, kWait));
  // The server's own time of the upgrade is the zero point, and the frames carry times taken on
  // the same side.
  const auto upgraded = server.upgrade(0)->at;
  const auto seen = pings();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].payload, "kiru-listen-health");
    // The n-th ping goes out at the n-th tick at the earliest.
    EXPECT_GE(seen[i].at - upgraded, options->heartbeat_period * static_cast<int>(i + 1));
  }
  EXPECT_TRUE(record([](SessionRecord& r) { return r.is_active && r.sender != nullptr; }));
  EXPECT_EQ(event_names(), std::vector<std::string>{"realtime:connected"});
}

TEST_F(RealtimeSessionTest, AWriteTheServerNeverTakesEndsTheSessionAtTheSendLimit) {
  auto options = registry.get<RealtimeOptions>();
  // A deadline of 200 ms for one write, together with a heartbeat that will not tick during the
  // test, leaves the writer as the one that notices the stuck link.
  options->writer_send_limit = 200ms;
  options->heartbeat_period = 1h;  // only the writer's deadline may end this link
  ASSERT_EQ(start(), "ok null");
  // The configuration has to be through before the server stops reading, so that the write that
  // gets stuck is one of the large ones below.
  ASSERT_TRUE(wait_received(0, "session.update"));
  server.set_slow_reader(true);
  clear_events();
  // Far more than the socket buffers on both sides hold (the receiver's
  // does not grow while nothing reads it).
  auto sender = record([](SessionRecord& r) { return r.sender; });
  // A copy of the shared pointer keeps the queue alive after the session lets go of it, so its
  // refusal can be tested at the end.
  ASSERT_TRUE(sender);
  // About 1 MiB of text per message, and 32 of them make some 32 MiB. The results of the pushes
  // are ignored because the link may end while they are still being queued.
  const std::string big = R"({"type":"input_audio_buffer.append","audio":")" + std::string(1 << 20, 'A') + "\"}";
  for (int i = 0; i < 32; ++i) (void)sender->push_text(big);
  ASSERT_TRUE(wait_event("realtime:disconnected"));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"realtime:requests", "realtime:transport-interrupted", "realtime:disconnected"}));
  EXPECT_NE(logs().find("disconnected reason=writer_send_timeout"), std::string::npos) << logs();
  EXPECT_FALSE(record([](SessionRecord& r) { return r.is_active || r.sender != nullptr; }));
  // A queue whose link has ended must refuse new text, so that a late producer learns that its
  // data goes nowhere.
  EXPECT_FALSE(sender->push_text("{}"));
  // Reading again, the server finds the link gone.
  server.set_slow_reader(false);
  EXPECT_TRUE(server.wait_until([&] { return server.ended(0); }, kWait));
}

TEST_F(RealtimeSessionTest, AStoppedSessionsConnectionAndCaptureNeverTouchTheNextOne) {
  ASSERT_EQ(start(), "ok null");
  // Without this the old link would close at once, and there would be no overlap in which it could
  // disturb the new session.
  server.set_ignore_client_close(true);  // the old link stays up until its own end
  ASSERT_EQ(call("stop_realtime_session"), "ok null");
  ASSERT_EQ(start(), "ok null");
  // Connections count from 0, so 1 is the second session's. Clearing the events only after this
  // leaves the list empty unless the old session adds to it.
  ASSERT_TRUE(server.wait_connection(1, kWait));
  clear_events();
  // The old capture's audio goes nowhere; the old connection's events are ignored.
  captures.feed(testing::pcm_silence(50), 0);
  // The old capture has to be finished, and below the old connection ended, before the new session
  // is examined; otherwise the checks could run ahead of the stale input they are about.
  ASSERT_TRUE(captures.wait_ended(0, kWait));
  server.push({{"type", "conversation.item.input_audio_transcription.completed"}, {"item_id", "x"}, {"content_index", 0}, {"transcript", "stale"}}, 0);
  server.drop(0);
  ASSERT_TRUE(server.wait_until([&] { return server.ended(0); }, kWait));
  captures.feed(testing::pcm_silence(60), 1);
  ASSERT_TRUE(wait_received(1, "input_audio_buffer.append"));
  EXPECT_TRUE(received(0, "input_audio_buffer.append").empty());
  // The new chunk's arrival marks the point up to which the new link is examined. Old audio that
  // had strayed onto it would make the count two, and the stale transcript would have left an
  // event.
  EXPECT_EQ(received(1, "input_audio_buffer.append").size(), 1u);
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(record([](SessionRecord& r) { return r.is_active && r.sender != nullptr; }));
}

TEST_F(RealtimeSessionTest, SystemAudioHelperIsKilledAndReapedAtStopAndAtALostConnection) {
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "lost connection" : "stop");
    ASSERT_EQ(start({{"token", "tok"}, {"audioSource", "system"}}), "ok null");
    // The capture just started is the last one; its index grows with each round of the loop.
    const auto index = captures.started_count() - 1;
    const pid_t pid = captures.started(index)->helper_pid;
    ASSERT_GT(pid, 0);
    if (lost)
      server.drop();
    else
      ASSERT_EQ(call("stop_realtime_session"), "ok null");
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that has not
    // been waited for still counts as existing, so -1 means that it was reaped as well.
    ASSERT_TRUE(server.wait_until([&] { return ::kill(pid, 0) == -1; }, kWait)) << "no sleep child left";
    EXPECT_FALSE(record([](SessionRecord& r) { return r.helper_process != nullptr; }));
  }
}

TEST_F(RealtimeSessionTest, ACloseQueuedBehindAudioGoesOutAfterItAndNothingFollowsIt) {
  ASSERT_EQ(start(), "ok null");
  ASSERT_TRUE(wait_received(0, "session.update"));
  auto sender = record([](SessionRecord& r) { return r.sender; });
  ASSERT_TRUE(sender);
  // Three messages ahead of the close show that the close takes its place in the queue and does
  // not overtake audio already accepted.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender->push_text(R"({"type":"input_audio_buffer.append","audio":"AA=="})"));
  ASSERT_TRUE(sender->push(OutgoingClose{}));
  (void)sender->push_text(R"({"type":"input_audio_buffer.append","audio":"late"})");
  ASSERT_TRUE(wait_event("realtime:disconnected"));
  std::vector<FakeRealtimeServer::Opcode> order;
  // The configuration and any heartbeat pings are left out, as their number and place depend on
  // timing or are checked elsewhere. A late append would still be caught, because it has the same
  // event name.
  for (auto& f : server.frames(0))
    if (f.opcode == FakeRealtimeServer::Opcode::Close || f.payload.find("input_audio_buffer.append") != std::string::npos)
      order.push_back(f.opcode);
  using O = FakeRealtimeServer::Opcode;
  EXPECT_EQ(order, (std::vector<O>{O::Text, O::Text, O::Text, O::Close}));
  // After the link ended the queue refuses what is pushed.
  EXPECT_FALSE(sender->push_text("{}"));
}

// A link the session no longer holds (stopped, or another took its place)
// ends at its next heartbeat tick with a close frame rather than a dropped
// socket, so a stop whose close meets that tick still closes cleanly.
TEST_F(RealtimeSessionTest, ALinkTheSessionNoLongerHoldsEndsWithACloseFrame) {
  ASSERT_EQ(start(), "ok null");
  ASSERT_TRUE(wait_received(0, "session.update"));
  (void)registry.get<RealtimeState>()->session->with([](SessionRecord& r) { r.sender.reset(); });
  // The close frame is the point here. A socket that was simply dropped would satisfy the second
  // check too, but not this one.
  EXPECT_TRUE(wait_close_frame(0));
  EXPECT_TRUE(server.wait_until([&] { return server.ended(0); }, kWait));
}

TEST_F(RealtimeSessionTest, ASessionOverTlsRunsAsOverPlainWebsocket) {
  kiru::testing::TlsFront front(dir.path(), server.port());
  // Set before the start, because the handshake needs the authority, and kept to the end of the
  // test.
  account::testing::ScopedEnv trust("SSL_CERT_FILE", front.ca_file().c_str());
  origin->origin = front.origin();
  ASSERT_EQ(start(), "ok null");

  auto upgrade = server.upgrade(0);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->target, "/v1/realtime?model=gpt-realtime-mini");
  // The host names the address the client dialled, the TLS front with its port, although the
  // server that receives the request listens on another one.
  EXPECT_EQ(upgrade->headers["host"], "localhost:" + std::to_string(front.port()));
  EXPECT_EQ(upgrade->headers["authorization"], "Bearer sec-1");
  ASSERT_TRUE(wait_received(0, "session.update"));
  EXPECT_EQ(server.client_events(0).at(0).value("type", ""), "session.update");

  const auto tone = testing::pcm_tone(440, 0.3, 4096);
  captures.feed(tone);
  ASSERT_TRUE(wait_received(0, "input_audio_buffer.append"));
  EXPECT_EQ(received(0, "input_audio_buffer.append").at(0)["audio"], encoding::base64_encode(tone));
  server.push({{"type", "conversation.item.input_audio_transcription.completed"},
               {"item_id", "i1"},
               {"content_index", 0},
               {"transcript", "Over TLS"}});
  ASSERT_TRUE(wait_event("realtime:transcript-final"));
  ASSERT_EQ(call("pause_realtime_session"), "ok null");
  ASSERT_TRUE(wait_received(0, "input_audio_buffer.clear"));

  ASSERT_EQ(call("stop_realtime_session"), "ok null");
  ASSERT_TRUE(wait_close_frame(0));
  ASSERT_TRUE(server.wait_until([&] { return server.ended(0); }, kWait));
  // The same run as over a plain link; there is no delta event because the server pushed only the
  // completed text.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"realtime:connected", "realtime:transcript-final", "realtime:requests",
                                                     "realtime:disconnected"}));
}

TEST_F(RealtimeSessionTest, StopAndPauseWithoutASessionOnlyTouchTheFlags) {
  EXPECT_EQ(call("pause_realtime_session"), "ok null");
  // The pause is remembered in the record even with no session to apply it to, and it counts as a
  // change of generation.
  EXPECT_TRUE(record([](SessionRecord& r) { return r.paused && r.generation == 1; }));
  EXPECT_EQ(call("stop_realtime_session"), "ok null");
  // The one event comes from the stop. There is no disconnected, since no connection existed, and
  // the pause announces nothing.
  EXPECT_EQ(event_names(), std::vector<std::string>{"realtime:requests"});
  EXPECT_FALSE(record([](SessionRecord& r) { return r.paused; }));
  // With no session there is no usage to account for, so a stop must not leave an empty row
  // behind.
  EXPECT_TRUE(usage_outbox::testing::read_rows(*outbox).empty());
}

}  // namespace
}  // namespace kiru::realtime
