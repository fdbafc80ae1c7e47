// Audio handed to a session: its level, its append event, the web UI's
// send_audio_chunk through the dispatcher, and the record helpers of a
// capture's end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/command_table.h"
#include "listening/audio/audio_chunks.h"
#include "listening/transport/outgoing_queue.h"
#include "support/command_harness.h"

namespace kiru::realtime {
namespace {

using commands::testing::ok;
using commands::testing::rejected;
using Json = commands::Json;

TEST(AudioLevel, IsTheRootMeanSquareOverFullScaleCapped) {
  const std::vector<std::int16_t> silence(4'096, 0), full(10, 32'767), negative(10, -32'768), half(4, 16'384);
  EXPECT_EQ(audio_level(silence), 0.0);
  // With no samples the level is 0, not the result of a division by zero.
  EXPECT_EQ(audio_level({}), 0.0);
  EXPECT_EQ(audio_level(full), 1.0);
  EXPECT_EQ(audio_level(negative), 1.0);  // capped, not 1.00003
  EXPECT_NEAR(audio_level(half), 16'384.0 / 32'767.0, 1e-12);

  // Bytes are little-endian samples; an odd last byte is no sample.
  const std::vector<std::uint8_t> bytes = {0x00, 0x40, 0x00, 0x40, 0xFF};
  EXPECT_NEAR(pcm_level(bytes), 16'384.0 / 32'767.0, 1e-12);
  // A single byte holds no sample at all, which makes this the empty case again.
  EXPECT_EQ(pcm_level(std::vector<std::uint8_t>{0x7F}), 0.0);
}

// The three bytes 01 02 03 encode to "AQID". Key order and the absence of spaces are part of what
// is compared.
TEST(AudioLevel, AppendEventsAreCompactWithAudioFirst) {
  EXPECT_EQ(append_event_for_pcm(std::vector<std::uint8_t>{0x01, 0x02, 0x03}),
            R"({"audio":"AQID","type":"input_audio_buffer.append"})");
  // Whatever the text, the event is the serializer's: base64 as it stands,
  // anything else escaped.
  for (std::string audio : {std::string("AQID+/9="), std::string(), std::string("a\"b\\c\n"), std::string("\xC3\xA9")}) {
    SCOPED_TRACE(audio);
    EXPECT_EQ(append_event_text(audio), nlohmann::json({{"type", "input_audio_buffer.append"}, {"audio", audio}}).dump());
  }
  std::vector<std::string> events;
  commands::EventEmitter emit = [&](std::string_view e, const Json& p) { events.push_back(std::string(e) + " " + p.dump()); };
  emit_mic_level(emit, 0.25);
  // JSON has no way to write NaN, so the event carries null and is still sent.
  emit_mic_level(emit, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(events, (std::vector<std::string>{"realtime:mic-level 0.25", "realtime:mic-level null"}));
}

// Walks one session record through its states in turn: idle, active without a connection, paused,
// connected, with its reader gone, and finally with a poisoned lock. Each step relies on what the
// one before left in the record.
TEST(SendAudioChunk, ForwardsTheUisAudioToTheLiveConnectionOnly) {
  commands::testing::TestHost host;
  auto state = std::make_shared<RealtimeState>();
  host.registry.manage(state);
  const auto send = [&] { return host.call(commands::command_table(), "send_audio_chunk", Json{{"audioBase64", "QUJD"}}); };
  // Opens the result with value(), so it can be used only while the lock is not poisoned.
  const auto last_audio = [&] { return state->session->with([](SessionRecord& r) { return r.last_audio_at; }).value(); };

  EXPECT_EQ(send(), ok(nullptr));  // no session: dropped
  EXPECT_FALSE(last_audio());
  (void)state->session->with([](SessionRecord& r) { r.is_active = true; });
  // The arrival time is stamped before the connection is looked for, so it is set even though the
  // chunk is refused.
  EXPECT_EQ(send(), rejected("No active WebSocket"));
  EXPECT_TRUE(last_audio());

  auto queue = std::make_shared<OutgoingQueue>();
  (void)state->session->with([&](SessionRecord& r) {
    r.sender = queue;
    r.paused = true;
    // Cleared so that the next check can tell whether a paused session stamps the time. It does
    // not.
    r.last_audio_at.reset();
  });
  EXPECT_EQ(send(), ok(nullptr));  // paused: dropped, the time kept
  EXPECT_FALSE(last_audio());
  EXPECT_EQ(queue->try_pop(), std::nullopt);

  (void)state->session->with([](SessionRecord& r) { r.paused = false; });
  EXPECT_EQ(send(), ok(nullptr));
  // The base64 text goes into the event as the UI sent it, and exactly one message is ready for
  // the writer.
  EXPECT_EQ(queue->try_pop(), std::optional<OutgoingMessage>(
                                  OutgoingText{R"({"audio":"QUJD","type":"input_audio_buffer.append"})"}));
  // The record still holds the queue, but its reading side is gone. That gives a different error
  // from having no queue at all.
  queue->release_receiver();
  EXPECT_EQ(send(), rejected("channel closed"));
  // The session is still active here, and the message is about the argument, not the closed queue:
  // the type is checked first.
  EXPECT_EQ(host.call(commands::command_table(), "send_audio_chunk", Json{{"audioBase64", 3}}),
            rejected("invalid args `audioBase64` for command `send_audio_chunk`: invalid type: integer `3`, expected a string"));

  // Comes last because nothing in this test clears the poisoned lock again.
  EXPECT_THROW((void)state->session->with([](SessionRecord&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  EXPECT_EQ(send(), rejected(std::string(kPoisonedLock)));
}

TEST(CaptureEnd, MarksTheCheckFailedOnlyWhileItRuns) {
  SharedSession session;
  EXPECT_FALSE(has_audio_check(session));
  EXPECT_FALSE(fail_audio_check(session));
  // Without a check only the capture's own flag changes; no check status is made up to carry the
  // failure.
  mark_capture_ended(session);
  // Copies the whole record out, so the checks below look at one moment and need no lock.
  auto r = session.with([](SessionRecord& s) { return s; }).value();
  EXPECT_TRUE(r.capture_ended);
  EXPECT_FALSE(r.audio_check);

  (void)session.with([](SessionRecord& s) {
    s.is_active = true;
    s.capture_ended = false;
    s.audio_check = AudioCheckStatus{.active = true};
  });
  EXPECT_TRUE(has_audio_check(session));
  mark_capture_ended(session);
  // For a running check the end of its capture is a failure: `failed` is set and `active` cleared
  // in the same call.
  r = session.with([](SessionRecord& s) { return s; }).value();
  EXPECT_TRUE(r.capture_ended);
  EXPECT_TRUE(r.audio_check->failed);
  EXPECT_FALSE(r.audio_check->active);

  (void)session.with([](SessionRecord& s) { s.audio_check = AudioCheckStatus{.active = true}; });
  EXPECT_TRUE(fail_audio_check(session));
  r = session.with([](SessionRecord& s) { return s; }).value();
  // Failing the check also leaves the session itself inactive, which is what lets another one
  // start.
  EXPECT_FALSE(r.is_active);
  EXPECT_TRUE(r.audio_check->failed);
  // The result tells whether there is a check, not whether this call ended it.
  EXPECT_TRUE(fail_audio_check(session));  // already ended: still a check

  EXPECT_THROW((void)session.with([](SessionRecord&) -> int { throw std::runtime_error("inside"); }), std::runtime_error);
  // With the lock poisoned the helpers answer as if there were no check, so a capture that is
  // shutting down meets no exception.
  EXPECT_FALSE(has_audio_check(session));
  EXPECT_FALSE(fail_audio_check(session));
  mark_capture_ended(session);  // does nothing, throws nothing
}

}  // namespace
}  // namespace kiru::realtime
