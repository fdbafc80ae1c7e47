// A session's capture sink driven by the fake sources: what reaches the
// outgoing queue and the events, in a live session, while paused, in an
// audio check, after the session was replaced, and when the capture breaks.

#include <mutex>
#include <thread>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/encoding/base64.h"
#include "fake_captures.h"
#include "listening/audio/helper_process.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;

// Drives a SessionAudioSink, mostly through FakeCaptures and once by direct calls, and checks its
// traces in three places: the outgoing queue, the shared record and the emitted events.
// LiveSession puts the same queue into the record as is handed to the sink, and tests replace the
// record's sender to play a newer connection. Captures deliver on their own time, so a test feeds,
// waits for the drain or the end, and then looks. Events collects what the sink emits under a
// mutex, since emission may come from another thread.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
  // The returned callback holds a bare pointer to this object, so an Events must outlive the sink
  // that got its emitter. The tests declare it before the captures or the sink, which makes it the
  // later one to be destroyed.
  commands::EventEmitter emitter() {
    return [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(name), payload);
    };
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [n, p] : seen) out.push_back(n);
    return out;
  }
};

// Pops until the queue is empty without waiting, so callers first wait until the capture has
// drained. Messages other than texts are discarded, and closed is set to true on a close but not
// cleared, so the caller initialises it to false.
std::vector<std::string> drain_texts(OutgoingQueue& queue, bool* closed = nullptr) {
  std::vector<std::string> texts;
  while (auto m = queue.try_pop()) {
    if (auto* t = std::get_if<OutgoingText>(&*m)) texts.push_back(t->text);
    if (closed && std::holds_alternative<OutgoingClose>(*m)) *closed = true;
  }
  return texts;
}

// A record that counts as live for a sink built with the same queue: is_active is set and the
// sender is that very queue. Putting another queue into sender later makes the sink's connection
// the old one.
struct LiveSession {
  std::shared_ptr<SharedSession> record = std::make_shared<SharedSession>();
  std::shared_ptr<OutgoingQueue> queue = std::make_shared<OutgoingQueue>();
  LiveSession() {
    (void)record->with([&](SessionRecord& r) {
      r.is_active = true;
      r.sender = queue;
    });
  }
};

TEST(SessionAudioSink, LiveFramesGoOutWholeWhilePausedNothingAndAfterReplacementTheCaptureStops) {
  LiveSession s;
  Events events;
  testing::FakeCaptures captures;
  ASSERT_TRUE(captures.slots().start_mic_capture(
      std::make_shared<SessionAudioSink>(s.record, s.queue, CaptureKind::Microphone, events.emitter()), {}).ok());

  const auto tone = testing::pcm_tone(440, 0.5, 4096);
  captures.feed(tone);
  captures.feed({0x7F});  // one byte: sent as it is, but no level
  ASSERT_TRUE(captures.wait_drained(0, 30s));
  auto texts = drain_texts(*s.queue);
  // Two pieces fed give two messages, so the single byte is neither merged with the tone nor held
  // back for a second half.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], R"({"audio":")" + encoding::base64_encode(tone) + R"(","type":"input_audio_buffer.append"})");
  // The byte 0x7F is 01111111, which base64 splits into 011111 and 110000, that is "f" and "w",
  // followed by two padding signs.
  EXPECT_EQ(nlohmann::json::parse(texts[1])["audio"], "fw==");
  ASSERT_EQ(events.names(), std::vector<std::string>{"realtime:mic-level"});
  // The level is a root mean square: a sine with peak 0.5 gives 0.5 / 1.414, about 0.354.
  EXPECT_NEAR(events.seen[0].second.get<double>(), 0.5 / std::sqrt(2.0), 0.01);

  // Paused: dropped, and the last audio instant stays.
  const auto before = *s.record->with([](SessionRecord& r) {
    // Pausing and reading the last audio instant happen under one lock, so no frame can slip in
    // between and move the instant the later comparison relies on.
    r.paused = true;
    return r.last_audio_at;
  });
  captures.feed(tone);
  ASSERT_TRUE(captures.wait_drained(0, 30s));
  EXPECT_TRUE(drain_texts(*s.queue).empty());
  EXPECT_EQ(*s.record->with([](SessionRecord& r) { return r.last_audio_at; }), before);

  // A newer connection on the same record: the old capture stops and
  // neither queue gets its audio; the new session's flags stay untouched.
  auto newer = std::make_shared<OutgoingQueue>();
  (void)s.record->with([&](SessionRecord& r) {
    // The pause is lifted in the same step that replaces the sender. Otherwise the empty queues
    // below could be explained by the pause and would prove nothing about the replacement.
    r.paused = false;
    r.sender = newer;
  });
  captures.feed(tone);
  // Waits for the end, not for a drain, because the sink's answer to this frame is what must stop
  // the capture.
  ASSERT_TRUE(captures.wait_ended(0, 30s));
  EXPECT_TRUE(drain_texts(*s.queue).empty());
  EXPECT_TRUE(drain_texts(*newer).empty());
  EXPECT_FALSE(*s.record->with([](SessionRecord& r) { return r.capture_ended || r.closing; }));
}

TEST(SessionAudioSink, ACheckOnlyMeasures) {
  auto record = std::make_shared<SharedSession>();
  (void)record->with([](SessionRecord& r) {
    r.is_active = true;
    // The sink below gets no queue, so this status in the record is where its measurements have to
    // show up.
    r.audio_check = AudioCheckStatus{0.0, true, false, false, false};
  });
  Events events;
  testing::FakeCaptures captures;
  ASSERT_TRUE(
      captures.slots().start_mic_capture(std::make_shared<SessionAudioSink>(record, nullptr, CaptureKind::Microphone, events.emitter()), {}).ok());
  // Table: the piece fed, then whether it was received and detected.
  struct Case {
    std::vector<std::uint8_t> pcm;
    bool received, detected;
  };
  // The rows share one sink and one record and run in order, so the flags add up. Moving the last
  // row before the 0.2 tone would make its expected detected value wrong.
  const std::vector<Case> cases = {
      {{0x10}, false, false},                              // no whole sample: nothing
      {testing::pcm_silence(4096), true, false},           // digital silence is audio
      {testing::pcm_tone(300, 0.001, 4096), true, false},  // below 0.005
      {testing::pcm_tone(300, 0.2, 4096), true, true},
      {testing::pcm_silence(10), true, true},  // detected is never reset
  };
  for (const auto& c : cases) {
    captures.feed(c.pcm);
    ASSERT_TRUE(captures.wait_drained(0, 30s));
    auto status = *record->with([](SessionRecord& r) { return *r.audio_check; });
    EXPECT_EQ(status.received, c.received) << c.pcm.size();
    // The 0.001 tone stays below 0.005 even at its peak, while the 0.2 tone has a root mean square
    // of about 0.14, well above it.
    EXPECT_EQ(status.detected, c.detected) << c.pcm.size();
  }
  captures.die();
  ASSERT_TRUE(captures.wait_ended(0, 30s));
  // The three values are copied out under one lock, so they describe the same moment.
  auto after = *record->with([](SessionRecord& r) { return std::make_tuple(*r.audio_check, r.is_active, r.capture_ended); });
  EXPECT_TRUE(std::get<0>(after).failed);
  EXPECT_FALSE(std::get<0>(after).active);
  EXPECT_FALSE(std::get<1>(after));
  EXPECT_TRUE(std::get<2>(after));
  // Covers both kinds of event: no level was emitted for the pieces fed, and no failure was
  // announced when the capture died.
  EXPECT_TRUE(events.names().empty());
}

TEST(SessionAudioSink, ABreakdownEndsTheLiveSessionQuietlyOnlyForItsOwnConnection) {
  struct Case {
    CaptureKind kind;
    bool replaced;  // a newer connection took the record before the breakdown
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {CaptureKind::Microphone, false, {"realtime:mic-capture-failed"}},
      {CaptureKind::System, false, {"realtime:system-audio-capture-died"}},
      {CaptureKind::System, true, {}},
  };
  for (const auto& c : cases) {
    LiveSession s;
    Events events;
    SessionAudioSink sink(s.record, s.queue, c.kind, events.emitter());
    auto newer = std::make_shared<OutgoingQueue>();
    // The replacement comes before failed(), so the sink has to compare its own queue with the
    // record's sender at the time of the breakdown.
    if (c.replaced) (void)s.record->with([&](SessionRecord& r) { r.sender = newer; });
    sink.failed();
    sink.ended();
    bool closed = false;
    // In the replaced case the newer queue is inspected, since the harm to rule out is an old
    // capture closing the connection that took over.
    drain_texts(c.replaced ? *newer : *s.queue, &closed);
    EXPECT_EQ(closed, !c.replaced);
    EXPECT_EQ(events.names(), c.events);
    EXPECT_EQ(*s.record->with([](SessionRecord& r) { return r.closing; }), !c.replaced);
  }
}

TEST(SessionAudioSink, AHelperReplacingAnotherKillsTheOldOne) {
  LiveSession s;
  testing::FakeCaptures captures;
  auto start = [&] {
    return captures.slots().spawn_audiotee(std::make_shared<SessionAudioSink>(s.record, s.queue, CaptureKind::System, nullptr), {});
  };
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(start().ok());
  const pid_t first = captures.started(0)->helper_pid;
  const pid_t second = captures.started(1)->helper_pid;
  // The record must hold the second helper's handle, since that is the one a later stop would
  // kill.
  EXPECT_EQ((*s.record->with([](SessionRecord& r) { return r.helper_process; }))->pid(), second);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (::kill(first, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Signal 0 sends nothing and just tests whether the pid exists. A killed child that nobody has
  // waited for still exists as a zombie, so -1 shows that it was reaped as well.
  EXPECT_EQ(::kill(first, 0), -1) << "the replaced helper was killed and reaped";
  (*s.record->with([](SessionRecord& r) { return r.helper_process; }))->kill();
}

}  // namespace
}  // namespace kiru::realtime
