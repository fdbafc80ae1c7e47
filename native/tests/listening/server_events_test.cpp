// Server events applied to the session record: frames in, record and UI
// events out, on fixed clocks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "listening/instructions.h"
#include "listening/listen_request.h"
#include "listening/server_events.h"
#include "listening/transcript.h"
#include "listening/transport/outgoing_queue.h"
#include "support/command_harness.h"

namespace kiru::realtime {
namespace {

using Json = commands::Json;

// Frames go straight into handle_server_event, with no transport behind it. The session and the
// context share one queue as sender, which marks the context as the current connection; without
// that match its frames would be ignored.
class ServerEventsTest : public ::testing::Test {
 protected:
  ServerEventsTest() {
    (void)session_->with([&](SessionRecord& r) {
      r.is_active = true;
      r.sender = queue_;
      r.spoken_languages = {"en"};
    });
    context_.session = session_;
    context_.own_sender = queue_;
    context_.instructions = "Start instructions";
    // Each event is flattened to its name, a space and the payload's JSON, so a test can compare
    // order and content in one list.
    context_.emit = [this](std::string_view event, const Json& payload) {
      events_.push_back(std::string(event) + " " + payload.dump());
    };
    // The clocks read the fixture's members at each call, so assigning unix_ms_ or steady_ moves
    // time for the next frame.
    context_.clocks = EventClocks{[this] { return unix_ms_; }, [this] { return steady_; }};
  }

  void feed(const Json& event) { handle_server_event(context_, event.dump()); }
  void feed_text(std::string_view frame) { handle_server_event(context_, frame); }
  // Returns a copy, so a record taken earlier does not show later frames and has to be fetched
  // again.
  SessionRecord record() {
    return session_->with([](SessionRecord& r) { return r; }).value();
  }
  template <class F>
  void change(F&& fn) {
    (void)session_->with(fn);
  }
  // Taking the events also empties the list, so each call gives only what was emitted since the
  // one before.
  std::vector<std::string> take_events() { return std::exchange(events_, {}); }

  // The index is a Json value so that a test can also send one the handler has to reject.
  static Json delta(const std::string& item, const std::string& text, Json index = 0) {
    return {{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", item},
            {"content_index", index}, {"delta", text}};
  }
  static Json completed(const std::string& item, const std::string& text) {
    return {{"type", "conversation.item.input_audio_transcription.completed"}, {"item_id", item},
            {"content_index", 0}, {"transcript", text}};
  }
  // The payload is built with segment_json, so these comparisons check the segment's values and
  // the event's name, not the JSON layout itself.
  static std::string segment_event(const char* name, const std::string& text, bool final, const std::string& item,
                                   std::uint64_t order, std::uint64_t timestamp, std::uint64_t index = 0) {
    return std::string(name) + " " + segment_json({text, item, index, order, timestamp, final}).dump();
  }

  std::shared_ptr<SharedSession> session_ = std::make_shared<SharedSession>();
  std::shared_ptr<OutgoingQueue> queue_ = std::make_shared<OutgoingQueue>();
  ServerEventContext context_;
  std::vector<std::string> events_;
  std::uint64_t unix_ms_ = 1'000;
  // Starting an hour in lets tests subtract a few milliseconds without going below the clock's
  // zero point.
  Instant steady_ = Instant{} + std::chrono::hours(1);
};

// An item's order and timestamp are set when it is first heard of. A arrives at 1,000 and gets
// order 0; its second delta and its final text arrive at 2,000 but still carry 0 and 1,000. B is
// first seen at 2,000 and gets order 1.
TEST_F(ServerEventsTest, ItemsKeepTheirFirstOrderAndFinalTextsReplaceDeltas) {
  feed(delta("A", "Hel"));
  unix_ms_ = 2'000;
  feed(delta("A", "lo"));
  feed(delta("B", "Other"));
  // The speech-to-text time is measured from the last audio to the final transcript, so this gives
  // sttMs 250.
  change([&](SessionRecord& r) { r.last_audio_at = steady_ - std::chrono::milliseconds(250); });
  feed(completed("A", "Hello  there. "));
  feed(delta("A", " late"));             // after the final one: dropped
  feed(completed("A", "second final"));  // likewise
  // Five events for six frames: the final text adds a metrics event to its own, and the two frames
  // after it add none.
  EXPECT_EQ(take_events(), (std::vector<std::string>{
                               segment_event("realtime:transcript-delta", "Hel", false, "A", 0, 1'000),
                               segment_event("realtime:transcript-delta", "lo", false, "A", 0, 1'000),
                               segment_event("realtime:transcript-delta", "Other", false, "B", 1, 2'000),
                               segment_event("realtime:transcript-final", "Hello there.", true, "A", 0, 1'000),
                               R"(realtime:debug-metrics {"sttMs":250,"firstTokenMs":null,"totalAnswerMs":null,"updatedAt":2000})",
                           }));
  const auto r = record();
  ASSERT_EQ(r.transcript_segments.size(), 2u);
  EXPECT_EQ(r.transcript_segments[0].text, "Hello there.");
  EXPECT_TRUE(r.transcript_segments[0].is_final);
  EXPECT_EQ(r.transcript_segments[1].text, "Other");
  EXPECT_EQ(r.transcript_lines, (std::deque<std::string>{"Hello there.", "Other"}));
  ASSERT_EQ(r.turn_parts.size(), 2u);
  EXPECT_EQ(r.turn_parts[0].text, "Hello there.");
  EXPECT_TRUE(r.turn_parts[0].is_final);
  EXPECT_EQ(r.turn_parts[1].text, "Other");
  EXPECT_EQ(r.debug_metrics.stt_ms, std::optional<std::uint64_t>(250));
}

TEST_F(ServerEventsTest, CleansRepeatedUtterances) {
  // Whitespace is collapsed first, then the two halves are compared without regard to case or
  // punctuation. On a match the first half stays with its own spelling: "Hello. Hello!" gives
  // "Hello.", and the French pair, three words against three, gives "Une phrase, vraiment."
  const std::pair<const char*, const char*> cases[] = {
      {"Yes I can. Yes I can.", "Yes I can."},
      {"one two three one two three", "one two three"},
      {"a b a b", "a b a b"},  // four words are too few to call a repeat
      {"Hello. Hello!", "Hello."},
      {"  spaced \t out\n  words ", "spaced out words"},
      {"Is it? Is it! Yes.", "Is it? Is it! Yes."},  // an odd number of sentences
      {"Une phrase, vraiment. une PHRASE vraiment", "Une phrase, vraiment."},
      {"... ...", "... ..."},  // halves that normalise to nothing are no repeat
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(clean_transcript(text), cleaned) << text;
}

TEST_F(ServerEventsTest, TheRecentTranscriptKeepsTheTenLatestItems) {
  // Eleven items for ten places: item0, the oldest, is dropped, so the list runs from item1 to
  // item10.
  for (int i = 0; i < 11; ++i) feed(completed("item" + std::to_string(i), "line " + std::to_string(i)));
  const auto r = record();
  ASSERT_EQ(r.transcript_segments.size(), 10u);
  EXPECT_EQ(r.transcript_segments.front().item_id, "item1");
  EXPECT_EQ(r.transcript_lines.front(), "line 1");
  EXPECT_EQ(r.transcript_lines.back(), "line 10");

  // Through the command as the listen window reads it.
  commands::testing::TestHost host;
  auto state = std::make_shared<RealtimeState>();
  // The command reads its session from the managed state, so the fixture's session has to be put
  // there first.
  state->session = session_;
  host.registry.manage(state);
  // Skips the three characters of the "ok " prefix to leave plain JSON.
  const auto answer = Json::parse(host.call(commands::command_table(), "get_recent_transcript").substr(3));
  EXPECT_EQ(answer.size(), 10u);
  EXPECT_EQ(answer[9], "line 10");
}

TEST_F(ServerEventsTest, SegmentsAreCutToTheirLastCharacters) {
  std::string long_text(kSegmentTextChars, 'x');
  feed(delta("A", "\xC3\xA9" + long_text));  // one character too many: the é goes
  // The text is already at its limit, so two new characters push two x's out at the front and the
  // length stays the same.
  feed(delta("A", "yz"));
  const auto r = record();
  ASSERT_EQ(r.transcript_segments.size(), 1u);
  EXPECT_EQ(r.transcript_segments[0].text, long_text.substr(2) + "yz");
}

TEST_F(ServerEventsTest, ContentIndexesAreSeparatePartsOfOneItem) {
  // The parts arrive in reverse, and the segments must still be sorted by content index.
  feed(delta("A", "second", 1));
  feed(delta("A", "first", 0));
  // Falling back to index 0 means this text is appended to "first" instead of opening a third
  // segment.
  feed(delta("A", "bad index", -3));  // not a non-negative integer: index 0
  const auto r = record();
  ASSERT_EQ(r.transcript_segments.size(), 2u);
  EXPECT_EQ(r.transcript_segments[0].text, "firstbad index");
  EXPECT_EQ(r.transcript_segments[1].text, "second");
  // Order belongs to the item, not to its parts, so two parts make a single entry.
  EXPECT_EQ(r.item_order.size(), 1u);
}

TEST_F(ServerEventsTest, EachPartOfAnItemIsFinalOnItsOwn) {
  // 63 and 64 lie on either side of a 64-bit word's edge, so final marks kept as bits of one word
  // would mix up or lose parts here.
  for (std::uint64_t index : {0u, 1u, 63u, 64u, 1000u}) {
    SCOPED_TRACE(index);
    Json done = completed("A", "part " + std::to_string(index));
    done["content_index"] = index;
    feed(done);
    feed(delta("A", " late", index));  // after its final text: dropped
    // The repeated final text must not add a second segment or change the first.
    feed(done);
  }
  feed(delta("A", "still open", 2));
  feed(delta("B", "other item", 0));  // A's final part 0 is not B's
  std::vector<std::string> texts;
  for (const auto& segment : record().transcript_segments) texts.push_back(segment.text + (segment.is_final ? " (final)" : ""));
  // Index 2 arrives after index 1000 but is sorted between 1 and 63. B follows all of A's parts
  // because its item was seen later, although its own index is 0.
  EXPECT_EQ(texts, (std::vector<std::string>{"part 0 (final)", "part 1 (final)", "still open", "part 63 (final)", "part 64 (final)",
                                             "part 1000 (final)", "other item"}));
}

TEST_F(ServerEventsTest, SpeechActivityShapesTheTurnUnlessPaused) {
  // A commit gives the item its place in the order but adds nothing to the turn; the start of
  // speech does both. That is why A has order 0 and the only turn part is B's.
  feed({{"type", "input_audio_buffer.committed"}, {"item_id", "A"}});
  feed({{"type", "input_audio_buffer.speech_started"}, {"item_id", "B"}});
  auto r = record();
  EXPECT_EQ(r.item_order.at("A").order, 0u);
  EXPECT_EQ(r.item_order.at("B").order, 1u);
  EXPECT_TRUE(r.speech_active);
  ASSERT_EQ(r.turn_parts.size(), 1u);
  // The part is an empty placeholder. Its order stays unknown here even though the item order
  // already holds 1 for B.
  EXPECT_EQ(r.turn_parts[0], (TranscriptSegment{"", "B", 0, kUnknownOrder, 0, false}));

  feed({{"type", "input_audio_buffer.speech_started"}, {"item_id", "B"}});  // B has its part already
  feed(delta("B", "words"));
  r = record();
  ASSERT_EQ(r.turn_parts.size(), 1u);
  EXPECT_EQ(r.turn_parts[0].text, "words");
  EXPECT_EQ(r.turn_parts[0].order, 1u);  // the transcript gives the part its order

  feed({{"type", "input_audio_buffer.speech_stopped"}});
  r = record();
  EXPECT_FALSE(r.speech_active);
  EXPECT_EQ(r.turn_last_activity, std::optional<Instant>(steady_));

  // Paused: transcripts still reach the UI and the recent transcript; the
  // turn and the speech flags stay.
  change([](SessionRecord& s) { s.paused = true; });
  // Drops the events from before the pause, so the count at the end covers the paused frames
  // alone.
  take_events();
  feed({{"type", "input_audio_buffer.speech_started"}, {"item_id", "C"}});
  feed(completed("C", "while paused"));
  r = record();
  EXPECT_FALSE(r.speech_active);
  // The one part is still B's: C's speech start and final text both left the turn alone.
  EXPECT_EQ(r.turn_parts.size(), 1u);
  EXPECT_EQ(r.transcript_lines.back(), "while paused");
  ASSERT_EQ(take_events().size(), 2u);  // the final segment and the metrics
}

TEST_F(ServerEventsTest, ATurnOverflowsPastItsLimits) {
  change([](SessionRecord& r) {
    // Fills the turn to its cap directly in the record, so that the next part is the first one too
    // many.
    for (std::size_t i = 0; i < kMaxTurnParts; ++i) r.turn_parts.push_back({"", "p" + std::to_string(i), 0, 0, 0, false});
  });
  feed({{"type", "input_audio_buffer.speech_started"}, {"item_id", "X"}});
  EXPECT_TRUE(record().turn_overflow);
  // Once the turn has overflowed, a new item's text adds no part, so the size stays at the cap.
  feed(delta("Y", "ignored by the turn"));
  EXPECT_EQ(record().turn_parts.size(), kMaxTurnParts);

  // Committing moves the item ids into the history, empties the turn and clears the overflow flag.
  // The history is bounded too and drops the oldest ids, so the last part, p127, is at its back.
  change([](SessionRecord& r) { commit_turn_parts(r); });
  auto r = record();
  EXPECT_FALSE(r.turn_overflow);
  EXPECT_TRUE(r.turn_parts.empty());
  EXPECT_EQ(r.turn_history.size(), kMaxTurnHistory);
  EXPECT_EQ(r.turn_history.back(), "p127");

  // 16,000 UTF-16 units: a character above U+FFFF counts two.
  std::string emoji;
  // 8,000 characters of two units each make exactly 16,000, which still fits. The single "!"
  // afterwards makes 16,001 and overflows.
  for (int i = 0; i < 8'000; ++i) emoji += "\xF0\x9F\x98\x80";
  feed(delta("Z", emoji));
  EXPECT_FALSE(record().turn_overflow);
  feed(delta("Z", "!"));
  EXPECT_TRUE(record().turn_overflow);
  feed(delta("p5", "a remembered item starts nothing"));
}

// A failure is sent to the UI as an empty final segment followed by an error, so the partial text
// is replaced rather than left standing.
TEST_F(ServerEventsTest, AFailedTranscriptionEndsTheTurn) {
  feed(delta("A", "half a"));
  feed({{"type", "conversation.item.input_audio_transcription.failed"}, {"item_id", "A"}, {"content_index", 0}});
  EXPECT_EQ(take_events(), (std::vector<std::string>{
                               segment_event("realtime:transcript-delta", "half a", false, "A", 0, 1'000),
                               segment_event("realtime:transcript-final", "", true, "A", 0, 1'000),
                               R"(realtime:answer-error "Realtime transcription failed")",
                           }));
  const auto r = record();
  EXPECT_TRUE(r.turn_parts.empty());
  // The failed item leaves the turn but is remembered in the history.
  EXPECT_EQ(r.turn_history, std::deque<std::string>{"A"});
  // The segment itself stays, with its text emptied, and an empty segment gives no line in the
  // recent transcript.
  EXPECT_EQ(r.transcript_segments[0].text, "");
  EXPECT_TRUE(r.transcript_lines.empty());
}

TEST_F(ServerEventsTest, SessionCreatedSendsTheConfigurationAgain) {
  feed({{"type", "session.created"}});
  // The message combines two sources: the instructions come from the connection's context, the
  // languages from the session record.
  ASSERT_EQ(queue_->try_pop(), std::optional<OutgoingMessage>(OutgoingText{
                                   build_session_update("Start instructions", {"en"}).dump()}));
  feed({{"type", "session.updated"}, {"session", 3}});  // logged only
  EXPECT_EQ(queue_->try_pop(), std::nullopt);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(ServerEventsTest, IgnoresBadFramesAndOlderConnections) {
  // These cover an empty frame, broken JSON, a document that is not an object, a missing, mistyped
  // or unknown type, and known events with an unusable field. The delta with a numeric text does
  // name item A, so the empty item order below shows that a bad frame is dropped before its item
  // is given a place.
  for (const char* frame : {"", "not json", "[1]", R"({"type":5})", R"({"kind":"x"})", R"({"type":"unknown.event"})",
                            R"({"type":"conversation.item.input_audio_transcription.delta","delta":"no item"})",
                            R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"A","delta":7})",
                            R"({"type":"input_audio_buffer.committed","item_id":7})"})
    feed_text(frame);
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(record().item_order.empty());

  // A new connection replaced this transport's: its frames change nothing.
  change([](SessionRecord& r) { r.sender = std::make_shared<OutgoingQueue>(); });
  feed(delta("A", "stale"));
  feed({{"type", "session.created"}});
  feed({{"type", "conversation.item.input_audio_transcription.failed"}, {"item_id", "A"}});
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(record().transcript_segments.empty());
  // Not even session.created may queue a configuration on the replaced connection.
  EXPECT_EQ(queue_->try_pop(), std::nullopt);
}

// An explicit answer as the scheduler leaves it: one request generating
// under generation "gen-1", its response.create sent 40 ms ago.
class ExplicitAnswerTest : public ServerEventsTest {
 protected:
  // The base fixture is built first, so the session is already active when the request is added.
  // The generating id, the pending flag and the request's own status describe the same answer and
  // have to be set together.
  ExplicitAnswerTest() {
    change([&](SessionRecord& r) {
      r.request_store.requests.push_back(ListenRequest{.id = "req", .task_id = "req", .question = "Why?",
                                                       .status = ListenRequestStatus::Generating,
                                                       .generation_id = "gen-1", .generation_order = 1});
      r.request_store.generating_request_id = "req";
      r.response_pending = true;
      // The first token time is counted from this moment, so a delta at steady_ gives firstTokenMs
      // 40.
      r.response_sent_at = steady_ - std::chrono::milliseconds(40);
      r.answer_question = "Why?";
    });
  }
  static Json text_delta(const std::string& text, const std::string& response = "resp-1") {
    return {{"type", "response.output_text.delta"}, {"response_id", response}, {"delta", text}};
  }
  // The generation id in the metadata ties a server response to the waiting request; the response
  // id given here is what later deltas are matched against.
  static Json created(const std::string& generation) {
    return {{"type", "response.created"},
            {"response", {{"id", "resp-1"}, {"metadata", {{"generation_id", generation}}}}}};
  }
  ListenRequest request() { return record().request_store.requests.at(0); }
};

TEST_F(ExplicitAnswerTest, StreamsTheMatchedResponseIntoTheRequest) {
  feed(text_delta("ignored"));  // no response matched yet
  // A response for another generation must not be adopted: no active response is set and the UI
  // hears nothing.
  feed(created("other generation"));
  EXPECT_EQ(record().request_store.active_response_id, std::nullopt);
  EXPECT_TRUE(take_events().empty());

  feed(created("gen-1"));
  EXPECT_EQ(record().request_store.active_response_id, std::optional<std::string>("resp-1"));
  feed(text_delta("Because"));
  // The second delta uses the other event name for text, which is handled the same way. Its end
  // could be the start of a tag, so "<kiru" and the line break before it are kept from the UI
  // until more text decides.
  feed({{"type", "response.text.delta"}, {"response_id", "resp-1"}, {"delta", " it is.\n<kiru"}});
  feed(text_delta("ignored", "resp-other"));
  const auto events = take_events();
  // The first delta gives five events and the second three: answer-start and the metrics are sent
  // once per answer, while the response delta, the request update and the chunk come with both.
  // The deltas before the match and from the other response give none.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0], R"(realtime:response-delta "Because")");
  EXPECT_TRUE(events[1].starts_with(R"(realtime:request-updated {"id":"req")"));
  EXPECT_EQ(events[2], R"(realtime:answer-start {"question":"Why?"})");
  EXPECT_EQ(events[3], R"(realtime:debug-metrics {"sttMs":null,"firstTokenMs":40,"totalAnswerMs":null,"updatedAt":1000})");
  EXPECT_EQ(events[4], R"(realtime:answer-chunk {"accumulated":"Because","question":"Why?"})");
  EXPECT_EQ(events[5], R"(realtime:response-delta " it is.")");  // the half tag is held back
  EXPECT_EQ(events[7], R"(realtime:answer-chunk {"accumulated":"Because it is.","question":"Why?"})");
  const auto r = request();
  EXPECT_EQ(r.answer, "Because it is.");
  // The buffer keeps the raw text, held-back end included, while the answer has only what may be
  // shown.
  EXPECT_EQ(r.answer_buffer, "Because it is.\n<kiru");
  // The version starts at 1 and rises once for each of the two deltas that were applied.
  EXPECT_EQ(r.version, 3u);
  EXPECT_TRUE(record().answer_streaming);
  EXPECT_EQ(record().last_response_activity_at, std::optional<Instant>(steady_));
}

TEST_F(ExplicitAnswerTest, AnErrorNamingTheGenerationFailsTheAnswer) {
  // Without an event id the error cannot be tied to the answer, so its message is reported and the
  // response stays pending.
  feed({{"type", "error"}, {"error", {{"message", "bad"}}}});  // names no event: the answer goes on
  EXPECT_EQ(take_events(), std::vector<std::string>{R"(realtime:answer-error "bad")"});
  EXPECT_TRUE(record().response_pending);

  feed(created("gen-1"));
  feed(text_delta("Part"));
  take_events();
  // The event id equals the generation id, which links the error to this answer. The message is
  // not a string, so the general text is reported instead.
  feed({{"type", "error"}, {"error", {{"event_id", "gen-1"}, {"message", 5}}}});
  const auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with(R"(realtime:request-updated {"id":"req")"));
  // Text had already arrived, so the request ends as incomplete and keeps "Part" as its answer.
  EXPECT_NE(events[0].find(R"("status":"incomplete")"), std::string::npos);
  EXPECT_EQ(events[1], R"(realtime:answer-error "Realtime API error")");
  const auto r = record();
  // All the streaming state is reset together, so no generating request or pending response is
  // left behind in the session.
  EXPECT_FALSE(r.response_pending);
  EXPECT_FALSE(r.answer_streaming);
  EXPECT_FALSE(r.response_sent_at);
  EXPECT_TRUE(r.answer_text.empty());
  EXPECT_FALSE(r.request_store.generating_request_id);
  EXPECT_EQ(request().answer, "Part");
}

}  // namespace
}  // namespace kiru::realtime
