// End-of-turn answering: taking a completed turn, reading question
// detection's replies, and whole runs against the fake backend over
// loopback on an io_context of their own.

#include <future>
#include <sstream>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/encoding/text.h"
#include "core/logging/log.h"
#include "fake_backend.h"
#include "listening/answering/end_of_turn.h"
#include "listening/follow_ups.h"
#include "listening/requests.h"
#include "listening/transport/outgoing_queue.h"
#include "question_detection_routes.h"
#include "support/account_fixture.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::FakeBackend;
using kiru::testing::Reply;
namespace qd = kiru::testing;
using Clock = std::chrono::steady_clock;

// The parameters put order before index, while TranscriptSegment takes the index first, so the two
// swap places here. part("c", "b", 2, 1) is item "b" with order 2 and content index 1.
TranscriptSegment part(std::string text, std::string item, std::uint64_t order, std::uint64_t index = 0, bool final = true) {
  return TranscriptSegment{std::move(text), std::move(item), index, order, 0, final};
}

// Flattens the outcome variant into one string, so that a table can state a failure reason,
// "no_question" or an answer in a single column. The answer is copied untrimmed: "Why?" with "
// Because. " becomes "answer:Why?| Because. ".
std::string reason_of(const TurnOutcome& outcome) {
  if (auto* f = std::get_if<TurnFailure>(&outcome)) return f->reason;
  if (std::holds_alternative<NoQuestion>(outcome)) return "no_question";
  return "answer:" + std::get<Answer>(outcome).question + "|" + std::get<Answer>(outcome).answer;
}

// ---------------------------------------------------------------- turn

TEST(CollectTurnParts, TakesOnlyAQuietFullyTranscribedTurn) {
  // One instant serves both as the base of the activity marks and as the time handed to
  // collect_turn_parts. Reading the clock twice would blur the boundary between 699ms and 700ms.
  const Instant now = Clock::now();
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> parts;
    std::optional<std::chrono::milliseconds> quiet_for;  // none: no activity mark
    bool speech_active = false;
    bool overflow = false;
    std::string expected;  // "not_ready", "too_large" or the turn text
    // Kept apart from expected because "not_ready" covers two results: a turn left in place to
    // wait, and one whose parts were all blank and which is used up without giving any text.
    bool taken;
  };
  // One unit past the 16,000 that a turn may hold; in ASCII each character is one unit.
  const std::string long_text(16'001, 'a');
  // Each emoji is two UTF-16 units but four UTF-8 bytes, so 8,000 of them come to exactly 16,000
  // units in 32,000 bytes. A limit counted in bytes would refuse this turn.
  const std::string emoji_8000 = [] {
    std::string s;
    for (int i = 0; i < 8'000; ++i) s += "\U0001F600";
    return s;
  }();
  // The sorted case hands over c, a blank, b and a, with (order, index) of (2,1), (3,0), (2,0) and
  // (1,0). Sorting gives a, b, c, and the no-break space and newline of the third item count as
  // blank. In the overflow cases a part that is not final does not hold the turn back, but the
  // quiet time still applies.
  const std::vector<Case> cases = {
      {"just under the quiet time", {part("hi", "a", 1)}, 699ms, false, false, "not_ready", false},
      {"at the quiet time", {part("hi", "a", 1)}, 700ms, false, false, "hi", true},
      {"activity in the future", {part("hi", "a", 1)}, -5ms, false, false, "not_ready", false},
      {"no activity mark", {part("hi", "a", 1)}, std::nullopt, false, false, "not_ready", false},
      {"speech still active", {part("hi", "a", 1)}, 5s, true, false, "not_ready", false},
      {"a part not final", {part("hi", "a", 1), part("x", "b", 2, 0, false)}, 60s, false, false, "not_ready", false},
      {"no parts", {}, 5s, false, false, "not_ready", false},
      {"sorted by order then content index, trimmed, blanks left out",
       {part(" c ", "b", 2, 1), part("\u00a0\n", "z", 3), part("b", "b", 2, 0), part("a\t", "a", 1)}, 1s, false, false, "a\nb\nc", true},
      {"all blank parts are used up", {part("  ", "a", 1), part("", "b", 2)}, 1s, false, false, "not_ready", true},
      {"16,000 units in characters outside the BMP", {part(emoji_8000, "a", 1)}, 1s, false, false, emoji_8000, true},
      {"16,001 units", {part(long_text, "a", 1)}, 1s, false, false, "too_large", true},
      {"overflowed and quiet", {part("x", "a", 1, 0, false)}, 700ms, false, true, "too_large", true},
      {"overflowed, not yet quiet", {part("x", "a", 1)}, 100ms, false, true, "not_ready", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRecord r;
    r.turn_parts = c.parts;
    // A negative quiet_for puts the mark after now: -5ms means activity 5ms in the future, which
    // must not count as quiet.
    if (c.quiet_for) r.turn_last_activity = now - *c.quiet_for;
    r.speech_active = c.speech_active;
    r.turn_overflow = c.overflow;
    auto got = collect_turn_parts(r, now, 700ms);
    std::string text = std::holds_alternative<TurnNotReady>(got)   ? "not_ready"
                       : std::holds_alternative<TurnTooLarge>(got) ? "too_large"
                                                                   : std::get<std::string>(got);
    EXPECT_EQ(text, c.expected);
    // The parts are gone either because the turn was taken or because there were none to begin
    // with; in the other cases they must stay for a later check.
    EXPECT_EQ(r.turn_parts.empty(), c.taken || c.parts.empty());
    // Taking a turn also resets its activity mark and overflow flag, or the next turn would
    // inherit them. The history gains one entry for each part, blank ones included: the sorted
    // case has four parts and three lines of text, yet four entries.
    if (c.taken) {
      EXPECT_FALSE(r.turn_last_activity.has_value());
      EXPECT_FALSE(r.turn_overflow);
      EXPECT_EQ(r.turn_history.size(), c.parts.size());
    }
  }
}

// 127 old ids and two new ones make 129, one over the limit, so only "old0" drops off the front.
TEST(CollectTurnParts, HistoryKeepsTheNewest128ItemIdsInTurnOrder) {
  SessionRecord r;
  for (int i = 0; i < 127; ++i) r.turn_history.push_back("old" + std::to_string(i));
  // Stored in reverse on purpose: order 4 must come before order 5, both in the joined text and in
  // the history.
  r.turn_parts = {part("b", "second", 5), part("a", "first", 4)};
  r.turn_last_activity = Clock::now() - 1s;
  ASSERT_EQ(std::get<std::string>(collect_turn_parts(r, Clock::now(), 700ms)), "a\nb");
  ASSERT_EQ(r.turn_history.size(), 128u);
  EXPECT_EQ(r.turn_history.front(), "old1");
  EXPECT_EQ(r.turn_history[126], "first");
  EXPECT_EQ(r.turn_history[127], "second");
}

// ---------------------------------------------------------------- reply contract

TEST(ParseTurnStreamEvent, EveryContractRule) {
  // Lengths on either side of the limits: 1,500 units is the longest question accepted, and 24,001
  // is one more than an answer may have.
  const std::string q1500(1'500, 'q'), q1501(1'501, 'q'), a24001(24'001, 'a');
  struct Case {
    const char* name;
    nlohmann::json reply;
    std::string expected;
  };
  // The version is judged before the content: a reply with content "{}" but no version is
  // "unsupported_contract", not "invalid_body". It must be the integer 6, so the text "6" and the
  // float 6.0 are refused too. The question and answer must be both null or both non-blank texts.
  const std::vector<Case> cases = {
      {"answer", qd::detection_reply("Why?", " Because. "), "answer:Why?| Because. "},
      {"both null", qd::no_question_reply(), "no_question"},
      {"version 5", qd::detection_reply("q", "a", 5), "unsupported_contract"},
      {"version missing", {{"content", "{}"}}, "unsupported_contract"},
      {"version as text", {{"selectionVersion", "6"}, {"content", "{}"}}, "unsupported_contract"},
      {"version 6.0", {{"selectionVersion", 6.0}, {"content", "{}"}}, "unsupported_contract"},
      {"content not a text", {{"selectionVersion", 6}, {"content", {{"question", "q"}}}}, "invalid_body"},
      {"content not JSON", {{"selectionVersion", 6}, {"content", "{nope"}}, "invalid_body"},
      {"content missing a key", {{"selectionVersion", 6}, {"content", R"({"question":"q"})"}}, "invalid_body"},
      {"question a number", {{"selectionVersion", 6}, {"content", R"({"question":1,"answer":"a"})"}}, "invalid_body"},
      {"only one null", qd::detection_reply("q", nullptr), "invalid_body"},
      {"blank question", qd::detection_reply(" \n", "a"), "invalid_body"},
      {"blank answer", qd::detection_reply("q", "\t"), "invalid_body"},
      {"question at 1,500 units", qd::detection_reply(q1500, "a"), "answer:" + q1500 + "|a"},
      {"question of 1,501 units", qd::detection_reply(q1501, "a"), "invalid_body"},
      {"answer of 24,001 units", qd::detection_reply("q", a24001), "invalid_body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reason_of(parse_turn_stream_event(c.reply)), c.expected);
  }
}

TEST(TurnStreamReader, EveryStreamRuleAsOneTable) {
  const auto answer = qd::detection_reply("Q?", "Hello world");
  // The deltas join to "Hello world " with a trailing space, while the completed answer has none.
  // They match because the comparison is made on trimmed text.
  const std::string good = qd::answer_delta_line("Hello ") + qd::answer_delta_line("world ") + qd::completed_line(answer);
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // In the CRLF case the line "data:" without a space is skipped, which is why its bogus type does
  // no harm, whereas the same kind of type after "data: " gives "stream_failed". The 200,001 byte
  // line has no line end, so the limit must act on a line still being gathered. An answer of
  // 24,001 units is "stream_limit" when it arrives as a delta, but "invalid_body" when it comes in
  // a whole reply.
  const std::vector<Case> cases = {
      {"deltas whose trimmed text equals the answer", good, "answer:Q?|Hello world"},
      {"CRLF lines, comments, event: lines and a colon without space",
       ": comment\r\nevent: answer\r\ndata:{\"type\":\"bogus\"}\r\n\r\n" + qd::answer_delta_line("Hello world") +
           qd::completed_line(answer),
       "answer:Q?|Hello world"},
      {"no question after no deltas", qd::completed_line(qd::no_question_reply()), "no_question"},
      {"completed answer one character longer",
       qd::answer_delta_line("Hello worl") + qd::completed_line(answer), "invalid_stream"},
      {"deltas but the reply says no question", qd::answer_delta_line("x") + qd::completed_line(qd::no_question_reply()),
       "invalid_stream"},
      {"a line that is not UTF-8", "data: {\"type\":\"answer_delta\",\"delta\":\"\xff\"}\n", "invalid_stream"},
      {"a data line that is not JSON", "data: {nope\n", "invalid_stream"},
      {"a delta that is not a text", "data: {\"type\":\"answer_delta\",\"delta\":3}\n", "invalid_stream"},
      {"an event after completed", good + qd::answer_delta_line("more"), "invalid_stream"},
      {"an unterminated last line", good + "data: {}", "invalid_stream"},
      {"a value that is not an object", "data: [1]\n", "stream_failed"},
      {"a type that is not a text", "data: {\"type\":1}\n", "stream_failed"},
      {"an unknown type", "data: {\"type\":\"answer_done\"}\n", "stream_failed"},
      {"no completed event", qd::answer_delta_line("Hello"), "incomplete_stream"},
      {"completed with version 5", qd::completed_line(qd::detection_reply("q", "a", 5)), "unsupported_contract"},
      {"a line past 200,000 bytes", "data: \"" + std::string(200'001, 'x'), "stream_limit"},
      {"an answer past 24,000 units", qd::answer_delta_line(std::string(24'001, 'a')), "stream_limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cut into pieces of 7 bytes: lines and characters split anywhere.
    TurnStreamReader reader([](std::string_view) { return std::optional<TurnFailure>(); });
    std::optional<TurnFailure> failed;
    // Feeding stops at the first failure, and finish() is called only when no piece failed. Rules
    // about the end of the stream, such as a missing completed event, can therefore only show up
    // in finish().
    for (std::size_t at = 0; at < c.body.size() && !failed; at += 7) failed = reader.feed(std::string_view(c.body).substr(at, 7));
    EXPECT_EQ(failed ? failed->reason : reason_of(reader.finish()), c.expected);
  }
}

// The hook sees each delta as it is read, and a failure it returns comes back out of feed()
// unchanged.
TEST(TurnStreamReader, OnlyNonEmptyDeltasReachTheHookAndItsFailureEndsTheStream) {
  std::vector<std::string> seen;
  TurnStreamReader reader([&](std::string_view d) -> std::optional<TurnFailure> {
    seen.emplace_back(d);
    if (seen.size() == 2) return TurnFailure{"cancelled"};
    return std::nullopt;
  });
  // The empty delta is valid, so feed() reports no failure, but it must not count as a hook call;
  // otherwise the cancellation would come here instead of at "b".
  EXPECT_FALSE(reader.feed(qd::answer_delta_line("a") + qd::answer_delta_line("")));
  // "b" is the second call and cancels. "c" sits in the same piece of input, yet it must not reach
  // the hook any more.
  auto failed = reader.feed(qd::answer_delta_line("b") + qd::answer_delta_line("c"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->reason, "cancelled");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// The match is case-sensitive and only on the beginning, so parameters may follow. A tab is
// allowed among them, but other control characters and bytes outside ASCII refuse the whole value,
// as does a missing header.
TEST(EventStreamContentType, PrintableAsciiBeginningWithTheStreamType) {
  EXPECT_TRUE(is_event_stream("text/event-stream"));
  EXPECT_TRUE(is_event_stream("text/event-stream;\tcharset=utf-8"));
  EXPECT_FALSE(is_event_stream("Text/Event-Stream"));
  EXPECT_FALSE(is_event_stream("application/json"));
  EXPECT_FALSE(is_event_stream("text/event-stream\x01"));
  EXPECT_FALSE(is_event_stream("text/event-stream \xc3\xa9"));
  EXPECT_FALSE(is_event_stream(std::nullopt));
}

TEST(TurnPrompt, KeysAscendAndTheBackgroundGoesFirstWhenTooLong) {
  // The context is JSON text inside a JSON string, hence the escaped quotes. Keys come out in
  // ascending order at both levels, which keeps the prompt's text the same for the same input.
  const auto small = build_turn_prompt("hello", R"({"language":"fr"})", std::string("CV"));
  EXPECT_EQ(small.dump(), R"({"context":"{\"documents\":\"CV\",\"preferences\":{\"language\":\"fr\"}}","transcript":"hello"})");
  // Preferences that do not parse and documents that are absent both become null, so the prompt
  // keeps its shape and the turn can still be answered.
  EXPECT_EQ(build_turn_prompt("hi", "not json", std::nullopt)["context"], R"({"documents":null,"preferences":null})");

  // 30,000 characters of documents are too much for the prompt. The context is then emptied as a
  // whole rather than cut short, and the transcript stays intact.
  const auto big = build_turn_prompt("hello", "{}", std::string(30'000, 'd'));
  EXPECT_EQ(big["context"], "");
  EXPECT_EQ(big["transcript"], "hello");
}

// ---------------------------------------------------------------- whole runs

class EndOfTurnRun : public ::testing::Test {
 protected:
  EndOfTurnRun() {
    // Started in the constructor's body, when work_ already exists; without that guard run() would
    // return at once for lack of work.
    runner_ = std::thread([this] { io_.run(); });
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    // The logger is found by name and outlives the fixture, so the sink added here has to be taken
    // out again in the destructor.
    log::target(kEndOfTurnLogTarget)->sinks().push_back(log_sink_);
    options_.answer_request_limit = 5s;
    (void)session_->with([&](SessionRecord& r) {
      // An active session with a token and this very sender is what a run needs before it takes a
      // turn; ABusySessionKeepsTheTurnForLater breaks such conditions one at a time.
      r.is_active = true;
      r.sender = sender_;
      r.session_token = "tok";
      r.context_json = R"({"language":"de"})";
    });
  }
  ~EndOfTurnRun() override {
    // The sink writes into log_text_, a member, so it must leave the logger before that member is
    // destroyed.
    std::erase(log::target(kEndOfTurnLogTarget)->sinks(), log_sink_);
    work_.reset();
    // stop() makes run() return even if a coroutine is still waiting, and the join then ends all
    // use of the members before they are destroyed.
    io_.stop();
    runner_.join();
  }

  // Puts one final part in the session with its last activity a second ago, so the next check
  // finds a quiet turn. The counter gives each turn a new item id and a higher order number.
  void ready_turn(std::string text = "What is the plan?") {
    const int item = ++items_;
    (void)session_->with([&](SessionRecord& r) {
      r.turn_parts = {part(std::move(text), "item-" + std::to_string(item), static_cast<std::uint64_t>(item))};
      r.turn_last_activity = Clock::now() - 1s;
    });
  }
  EndOfTurnContext context() {
    return EndOfTurnContext{session_, sender_, [this](std::string_view e, const Json& p) {
                              // The lock is still held when on_event_ is called, so a handler must
                              // not call names() or payload(): std::mutex is not recursive and the
                              // thread would block on itself.
                              std::lock_guard lock(mutex_);
                              events_.emplace_back(std::string(e), p);
                              if (on_event_) on_event_(e);
                            },
                            options_};
  }
  void run_once() {
    // The run holds the context by reference, as the session's loop keeps it:
    // it must outlive the run.
    const EndOfTurnContext run_context = context();
    // The coroutine runs on the runner thread while the test thread waits, and use_future carries
    // the end of the run across. The 30s bound turns a hang into a failure.
    auto done = boost::asio::co_spawn(io_, answer_completed_turn(run_context), boost::asio::use_future);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [n, p] : events_) out.push_back(n);
    return out;
  }
  // Returns the first event of that name, or null if there is none. A test that runs several turns
  // must clear events_ in between, or it reads the payload of an earlier one.
  Json payload(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (auto& [n, p] : events_)
      if (n == name) return p;
    return nullptr;
  }
  // Copies the whole record while the session is held, so later checks look at one consistent
  // state.
  SessionRecord record() { return session_->with([](SessionRecord& r) { return r; }).value(); }
  // The text builds up over the fixture's whole life and is not cleared between the runs of a
  // test.
  std::string log_text() { return log_text_.str(); }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread runner_;
  FakeBackend backend_;
  // Must be declared after backend_, since members are built in order and this one reads the
  // backend's URL.
  account::testing::ScopedEnv api_{"KIRU_API_URL_DEV", backend_.base_url().c_str()};
  std::shared_ptr<SharedSession> session_ = std::make_shared<SharedSession>();
  std::shared_ptr<OutgoingQueue> sender_ = std::make_shared<OutgoingQueue>();
  RealtimeOptions options_;
  // Guards events_, which the io thread fills and the test thread reads.
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  std::function<void(std::string_view)> on_event_;
  int items_ = 0;
  // Must be declared before log_sink_: the sink keeps a reference to this stream.
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

TEST_F(EndOfTurnRun, AStreamedAnswerBecomesAnAnsweredRequestWithTheEventsInOrder) {
  // The follow-up block arrives inside the second delta and again in the completed reply, because
  // the streamed text has to equal the final answer.
  backend_.route("POST", std::string(qd::kQuestionDetectionRoute),
                 qd::detection_sse(qd::detection_stream({"Ship ", "Friday.\n<kiru_followups>[{\"label\":\"Why\",\"instruction\":\"Explain\"}]</kiru_followups>"},
                                                        qd::detection_reply("What is the plan?",
                                                                            "Ship Friday.\n<kiru_followups>[{\"label\":\"Why\",\"instruction\":\"Explain\"}]</kiru_followups>"))));
  ready_turn();
  run_once();

  ASSERT_EQ(backend_.requests().size(), 1u);
  const auto sent = backend_.requests().at(0);
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("x-kiru-selection-version"), "6");
  EXPECT_EQ(sent.header("accept"), "text/event-stream");
  EXPECT_TRUE(sent.header("x-app-client").has_value());
  // Compared as text, so key order and escaping count as well. The user prompt is JSON within a
  // string, and its context is JSON within a string once more; the language comes from the
  // session's context_json.
  EXPECT_EQ(sent.body, nlohmann::json({{"model", "gpt-4o-mini"},
                                       {"systemPrompt", "Answer the completed speech turn."},
                                       {"userPrompt", R"({"context":"{\"documents\":null,\"preferences\":{\"language\":\"de\"}}","transcript":"What is the plan?"})"}})
                           .dump());

  // Each of the two deltas gives a chunk and a request update. The question is known only from the
  // completed reply, so its promotion comes after them, followed by a third chunk and update for
  // the settled answer.
  EXPECT_EQ(names(), (std::vector<std::string>{"realtime:answer-start", "realtime:answer-chunk", "realtime:request-updated",
                                               "realtime:answer-chunk", "realtime:request-updated", "realtime:question-promoted",
                                               "realtime:answer-chunk", "realtime:request-updated", "realtime:requests",
                                               "realtime:answer-end"}));
  // While the answer streams no question is known yet, so the start event carries an ellipsis in
  // its place.
  EXPECT_EQ(payload("realtime:answer-start"), Json({{"question", "\u2026"}}));
  // Checked through dump() because the order of the keys and the form 1.0 are part of what is
  // sent; comparing values would accept 1 as well.
  EXPECT_EQ(payload("realtime:question-promoted").dump(), R"({"question":"What is the plan?","priority":1.0})");
  // The follow-up block has been cut from the answer and shows up only as the request's
  // suggestions.
  EXPECT_EQ(payload("realtime:answer-end"), Json({{"answer", "Ship Friday."}, {"question", "What is the plan?"}}));
  const auto r = record();
  ASSERT_EQ(r.request_store.requests.size(), 1u);
  const auto& request = r.request_store.requests[0];
  EXPECT_EQ(request.status, ListenRequestStatus::Answered);
  EXPECT_EQ(request.question, "What is the plan?");
  EXPECT_EQ(request.answer, "Ship Friday.");
  EXPECT_EQ(request.suggestions, (std::vector<Suggestion>{{"Why", "Explain"}}));
  EXPECT_EQ(request.recent_transcript, "What is the plan?");
  EXPECT_EQ(request.translation_language, "de");
  EXPECT_FALSE(r.request_store.generating_request_id);
  EXPECT_FALSE(r.turn_answer_pending);
  EXPECT_EQ(r.answer_question, "What is the plan?");
  // "What is the plan?" is 17 characters long; the log gives the length of the transcript.
  EXPECT_NE(log_text().find("[realtime][end-of-turn] started version=6 transcript_chars=17"), std::string::npos);
  EXPECT_NE(log_text().find("[realtime][end-of-turn] answered elapsed_ms="), std::string::npos);
}

TEST_F(EndOfTurnRun, AWholeJsonReplyIsAnAnswerWithoutDeltas) {
  backend_.route("POST", std::string(qd::kQuestionDetectionRoute), Reply::json(200, qd::detection_reply("Q?", "A.")));
  (void)session_->with([](SessionRecord& r) { r.context_json = R"({"language":""})"; });
  ready_turn();
  run_once();
  // With a whole reply the question is known from the start, so it is promoted before
  // answer-start, and a single chunk carries the full answer.
  EXPECT_EQ(names(), (std::vector<std::string>{"realtime:question-promoted", "realtime:answer-start", "realtime:answer-chunk",
                                               "realtime:request-updated", "realtime:requests", "realtime:answer-end"}));
  EXPECT_EQ(payload("realtime:answer-end"), Json({{"answer", "A."}, {"question", "Q?"}}));
  const auto r = record();
  ASSERT_EQ(r.request_store.requests.size(), 1u);
  EXPECT_EQ(r.request_store.requests[0].status, ListenRequestStatus::Answered);
  // An empty language names no target language.
  EXPECT_EQ(payload("realtime:request-updated")["translationLanguage"], nullptr);
}

TEST_F(EndOfTurnRun, EveryFailureLeavesOneIncompleteRequestNamedByTheTurn) {
  // Two of the cases stall on purpose and end only through this limit; the fixture's 5s would make
  // each of them that much slower.
  options_.answer_request_limit = 300ms;
  struct Case {
    const char* name;
    Reply reply;
    std::string reason;
    std::string answer;  // what had streamed
  };
  std::vector<Case> cases;
  cases.push_back({"status 500", Reply::json(500, {{"error", "x"}}), "http_rejected", ""});
  cases.push_back({"version 5", Reply::json(200, qd::detection_reply("q", "a", 5)), "unsupported_contract", ""});
  cases.push_back({"a JSON body that is not JSON", Reply::text(200, "{nope", "application/json"), "invalid_body", ""});
  // Text that had already streamed stays on the incomplete request, so "Partial" must survive the
  // failure here and "Half" in the stalled case.
  cases.push_back({"stream cut before completed", qd::detection_sse(qd::answer_delta_line("Partial")), "incomplete_stream", "Partial"});
  Reply silent = Reply::json(200, {});
  // The backend takes the request but sends no headers, so the limit has to cover the wait for the
  // reply and not just the reading of its body.
  silent.stall_before_headers = true;
  cases.push_back({"no headers in time", silent, "transport", ""});
  cases.push_back({"a stalled stream", qd::detection_sse(qd::answer_delta_line("Half")).then_stall(), "transport", "Half"});
  cases.push_back({"an unknown event", qd::detection_sse("data: {\"type\":\"x\"}\n"), "stream_failed", ""});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    (void)session_->with([](SessionRecord& r) { r.request_store = RequestStore{}; });
    backend_.route("POST", std::string(qd::kQuestionDetectionRoute), c.reply);
    ready_turn("Tell me more");
    run_once();
    const auto r = record();
    ASSERT_EQ(r.request_store.requests.size(), 1u);
    const auto& request = r.request_store.requests[0];
    EXPECT_EQ(request.status, ListenRequestStatus::Incomplete);
    // No usable reply has named a question, so the request falls back to the text of the turn
    // itself.
    EXPECT_EQ(request.question, "Tell me more");
    EXPECT_EQ(request.answer, c.answer);
    EXPECT_FALSE(r.request_store.generating_request_id);
    EXPECT_FALSE(r.turn_answer_pending);
    auto n = names();
    ASSERT_GE(n.size(), 2u);
    // The list of requests goes out before the error, so a listener already has the incomplete
    // request when the error reaches it.
    EXPECT_EQ(n[n.size() - 2], "realtime:requests");
    EXPECT_EQ(n.back(), "realtime:answer-error");
    EXPECT_EQ(payload("realtime:answer-error"), "Could not answer the completed speech turn");
    EXPECT_NE(log_text().find("failed reason=" + c.reason), std::string::npos);
  }
  EXPECT_NE(log_text().find("rejected status=500"), std::string::npos);
}

TEST_F(EndOfTurnRun, NoQuestionAndTooLongTurnsMakeNoRequest) {
  backend_.route("POST", std::string(qd::kQuestionDetectionRoute), qd::detection_sse(qd::completed_line(qd::no_question_reply())));
  ready_turn();
  run_once();
  // A turn without a question leaves no trace for the listener, not even a start event; only the
  // log mentions it.
  EXPECT_TRUE(names().empty());
  EXPECT_NE(log_text().find("[realtime][end-of-turn] ignored elapsed_ms="), std::string::npos);

  // One unit over the turn limit. The turn is used up and reported.
  ready_turn(std::string(16'001, 'x'));
  run_once();
  EXPECT_EQ(names(), std::vector<std::string>{"realtime:answer-error"});
  EXPECT_EQ(payload("realtime:answer-error"), "Speech turn is too long to process intact");
  const auto r = record();
  EXPECT_TRUE(r.request_store.requests.empty());
  EXPECT_TRUE(r.turn_parts.empty());
  EXPECT_FALSE(r.turn_answer_pending);
  // Still the one request from the first turn: the oversized one is refused before anything is
  // sent.
  EXPECT_EQ(backend_.request_count(), 1u);
}

TEST_F(EndOfTurnRun, ABusySessionKeepsTheTurnForLater) {
  // Each entry breaks a single condition, so a case fails only if that very condition is not
  // checked. In the last one the session belongs to a sender other than the one in the run's
  // context.
  const std::vector<std::pair<const char*, std::function<void(SessionRecord&)>>> cases = {
      {"paused", [](SessionRecord& r) { r.paused = true; }},
      {"a response pending", [](SessionRecord& r) { r.response_pending = true; }},
      {"a turn in work", [](SessionRecord& r) { r.turn_answer_pending = true; }},
      {"a promoted request", [](SessionRecord& r) { r.request_store.promoted_request_id = "p"; }},
      {"a generating request", [](SessionRecord& r) { r.request_store.generating_request_id = "g"; }},
      {"no token", [](SessionRecord& r) { r.session_token.reset(); }},
      {"another connection", [](SessionRecord& r) { r.sender = std::make_shared<OutgoingQueue>(); }},
  };
  ready_turn();
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // The record is put back after each case, so the single turn made above serves them all and no
    // change leaks into the next case.
    const auto before = record();
    (void)session_->with([&](SessionRecord& r) { change(r); });
    run_once();
    EXPECT_EQ(record().turn_parts.size(), 1u);
    (void)session_->with([&](SessionRecord& r) { r = before; });
  }
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(EndOfTurnRun, APauseOrAContextUpdateMidStreamDropsTheResult) {
  const std::vector<std::pair<const char*, std::function<void(SessionRecord&)>>> cases = {
      {"pause", [](SessionRecord& r) {
         // A pause settles the generating request itself, so the run later finds nothing left to
         // finish. A context update only raises the generation and leaves that to the run; both
         // must end with the same incomplete request.
         r.paused = true;
         ++r.generation;
         (void)finish_generating_request(r.request_store, false);
       }},
      {"context update", [](SessionRecord& r) { ++r.generation; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    (void)session_->with([](SessionRecord& r) {
      r.request_store = RequestStore{};
      r.paused = false;
    });
    // The second delta comes late; the change happens as the first lands.
    auto reply = qd::detection_sse(qd::answer_delta_line("One "));
    // The 200ms gap gives the posted change time to land before "two" arrives, which is then
    // dropped: the request keeps just "One ".
    reply.add_piece(qd::detection_stream({"two"}, qd::detection_reply("Q", "One two")), 200ms);
    backend_.route("POST", std::string(qd::kQuestionDetectionRoute), reply);
    // Fires once. It never clears on_event_ itself: that would destroy the
    // closure while it runs.
    bool changed = false;
    // The handler holds its own copy of change and passes another to the posted task, which runs
    // after the handler has returned.
    on_event_ = [&, change = change](std::string_view e) {
      if (e != "realtime:request-updated" || changed) return;
      changed = true;
      // Not under the lock here (events are emitted while it is held): change it from the io thread.
      boost::asio::post(io_, [this, change] { (void)session_->with(change); });
    };
    ready_turn();
    run_once();
    // Cleared only after the run has ended, since the closure refers to changed, which goes out of
    // scope with this pass of the loop.
    on_event_ = nullptr;
    const auto r = record();
    ASSERT_EQ(r.request_store.requests.size(), 1u);
    EXPECT_EQ(r.request_store.requests[0].status, ListenRequestStatus::Incomplete);
    EXPECT_EQ(r.request_store.requests[0].answer, "One ");
    EXPECT_FALSE(r.request_store.generating_request_id);
    // A result dropped because the session moved on is not a failure, so the listener must not be
    // shown an error.
    for (const auto& n : names()) EXPECT_NE(n, "realtime:answer-error");
    EXPECT_FALSE(r.turn_answer_pending);
  }
}

TEST_F(EndOfTurnRun, AFullStoreStopsTheStreamOrTheAnswer) {
  // Fills the store to its last place, so that the next request cannot be made. It is called again
  // before the second half to start from the same state.
  auto fill = [this] {
    (void)session_->with([](SessionRecord& r) {
      r.request_store = RequestStore{};
      for (std::size_t i = 0; i < kMaxListenRequests; ++i) (void)make_new_task_request(r.request_store, "q", "t");
    });
  };
  fill();
  backend_.route("POST", std::string(qd::kQuestionDetectionRoute), qd::detection_sse(qd::detection_stream({"A"}, qd::detection_reply("Q", "A"))));
  ready_turn();
  run_once();
  // In a stream the request is needed at the first delta, so the full store breaks off the stream
  // and gives the general message, with the reason only in the log.
  EXPECT_EQ(payload("realtime:answer-error"), "Could not answer the completed speech turn");
  EXPECT_NE(log_text().find("failed reason=request_limit"), std::string::npos);

  {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  fill();
  backend_.route("POST", std::string(qd::kQuestionDetectionRoute), Reply::json(200, qd::detection_reply("Q", "A")));
  ready_turn();
  run_once();
  // With a whole reply the limit is met before anything is announced: no promotion or start event
  // precedes the error, which this time names the limit.
  EXPECT_EQ(names(), std::vector<std::string>{"realtime:answer-error"});
  EXPECT_EQ(payload("realtime:answer-error"), "Listen request limit reached");
  EXPECT_EQ(record().request_store.requests.size(), kMaxListenRequests);
}

TEST_F(EndOfTurnRun, TheTaskEndsOnceTheConnectionIsNoLongerItsOwn) {
  // A short period, so that the second turn is picked up quickly.
  options_.end_of_turn_period = 10ms;
  backend_.route("POST", std::string(qd::kQuestionDetectionRoute), Reply::json(200, qd::detection_reply("Q", "A")));
  ready_turn();
  auto task = boost::asio::co_spawn(io_, run_end_of_turn(context()), boost::asio::use_future);
  // The first check runs at once; later turns are taken on the period.
  ASSERT_TRUE(backend_.wait_for_requests(1, 30s));
  // Set only after the first request has reached the backend, so it cannot replace the first turn
  // before that one is taken.
  ready_turn();
  ASSERT_TRUE(backend_.wait_for_requests(2, 30s));
  (void)session_->with([](SessionRecord& r) { r.sender.reset(); });
  // Once the session's sender is no longer the one in its context, the task must return by itself;
  // nothing here cancels it.
  EXPECT_EQ(task.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace kiru::realtime
