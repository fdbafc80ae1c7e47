// Explicit answers on the session record: the request store's status rules,
// the `response.create` a request becomes (byte for byte), the dispatch's
// refusals, the scheduling step with its stall and confirmation rules, and
// the end of a response - all on fixed instants, without a connection.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "listening/answering/answer_prompts.h"
#include "listening/answering/answer_scheduler.h"
#include "listening/follow_ups.h"
#include "listening/requests.h"
#include "listening/server_events.h"
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using Status = ListenRequestStatus;

// Ten hours past the clock's epoch leaves room for instants before it, which the cases about old
// sends and a clock going back need.
const Instant kT0 = Instant{} + std::chrono::hours(10);

// The texts a queue holds, oldest first (pings and closes as their names).
std::vector<std::string> drain(OutgoingQueue& queue) {
  std::vector<std::string> out;
  // Popping empties the queue, so a later call returns just what was sent since this one.
  while (auto m = queue.try_pop()) {
    if (auto* text = std::get_if<OutgoingText>(&*m)) out.push_back(text->text);
    else out.push_back(std::holds_alternative<OutgoingPing>(*m) ? "<ping>" : "<close>");
  }
  return out;
}

TEST(AnswerPrompts, TheThreeFixedTextsAreWhole) {
  // The size catches a change anywhere in the text, the two ends show where. The last words matter
  // because the JSON of the source data is appended directly behind them.
  EXPECT_EQ(kSourceDataPreamble.size(), 946u);
  EXPECT_TRUE(kSourceDataPreamble.starts_with("\n\nSolve the selected task"));
  EXPECT_TRUE(kSourceDataPreamble.ends_with("Source data: "));
  EXPECT_EQ(kFollowUpSentence.size(), 225u);
  EXPECT_TRUE(kFollowUpSentence.ends_with("unless another language is requested."));
  EXPECT_EQ(kFollowUpsRequest.size(), 649u);
  // The tags the model is asked for are the ones the answer parser looks for.
  EXPECT_NE(kFollowUpsRequest.find("then <kiru_followups>, a JSON array, then </kiru_followups>."), std::string_view::npos);
}

// ---------------------------------------------------------------- store

TEST(RequestStoreStatus, QueueReleaseAndAbandonFollowTheTable) {
  struct Case {
    const char* name;
    Status from;
    // Stands for a generation_id being set. It decides where an overtaken request goes back to:
    // Available without one, Incomplete with one.
    bool generated_before;
    std::function<void(RequestStore&, const std::string& id, const std::string& other)> op;
    Status to;
    // Each change of status adds one: available to queued gives 2, and being overtaken or
    // abandoned after that gives 3. A call that changes nothing leaves 1.
    std::uint64_t version;  // from 1
    bool promoted;          // whether `id` is the promoted request afterwards
  };
  // The result is true even for generating and answered requests, which stay as they are: it tells
  // that the id was found, not that the request was queued.
  auto queue = [](RequestStore& s, const std::string& id, const std::string&) { EXPECT_TRUE(queue_listen_request(s, id)); };
  // There is one promoted slot, so queueing the other request takes it away from the first and
  // puts the first back to a status from which it can be queued again.
  auto overtaken = [](RequestStore& s, const std::string& id, const std::string& other) {
    EXPECT_TRUE(queue_listen_request(s, id));
    EXPECT_TRUE(queue_listen_request(s, other));
  };
  // Unlike an overtaken request, an abandoned one ends Incomplete even when it was never
  // generated.
  auto abandon = [](RequestStore& s, const std::string& id, const std::string&) {
    EXPECT_TRUE(queue_listen_request(s, id));
    abandon_listen_request(s, id);
  };
  const std::vector<Case> cases = {
      {"available is queued", Status::Available, false, queue, Status::Queued, 2, true},
      {"incomplete is queued", Status::Incomplete, true, queue, Status::Queued, 2, true},
      {"queued again keeps its version", Status::Queued, false, queue, Status::Queued, 1, true},
      {"generating is left alone", Status::Generating, true, queue, Status::Generating, 1, false},
      {"answered is left alone", Status::Answered, true, queue, Status::Answered, 1, false},
      {"overtaken, never generated: available", Status::Available, false, overtaken, Status::Available, 3, false},
      {"overtaken, generated before: incomplete", Status::Incomplete, true, overtaken, Status::Incomplete, 3, false},
      {"abandoned", Status::Available, false, abandon, Status::Incomplete, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestStore store;
    auto* request = make_new_task_request(store, "q", "t");
    // Written straight into the request, past the store's functions, so the version is still 1
    // when the operation starts.
    request->status = c.from;
    if (c.generated_before) request->generation_id = "g0";
    // The id is copied before the second request is made and the request is looked up again after
    // the operation, so nothing here relies on the first pointer staying valid while the store
    // grows.
    const std::string id = request->id;
    const std::string other = make_new_task_request(store, "other", "t")->id;
    c.op(store, id, other);
    const auto* after = find_listen_request(store, id);
    EXPECT_EQ(after->status, c.to);
    EXPECT_EQ(after->version, c.version);
    EXPECT_EQ(store.promoted_request_id == id, c.promoted);
  }
  RequestStore empty;
  // An unknown id is the case that gives false.
  EXPECT_FALSE(queue_listen_request(empty, "nope"));
}

// ---------------------------------------------------------------- response.create

TEST(ResponseCreate, ExactBytesForAFollowUpAndForAnyOtherRequest) {
  ListenRequest plain;
  plain.question = "What \"now\"?";
  plain.recent_transcript = "line 1\nline 2";
  // The two requests differ in nothing but the parent and the follow-up data, so each difference
  // in the expected texts comes from these.
  ListenRequest follow_up = plain;
  follow_up.parent_id = "p-1";
  follow_up.follow_up = nlohmann::json{{"parent_task", "Task"}, {"parent_answer", "Ans\u00e9"}};

  const std::string request_text = std::string(kFollowUpsRequest);
  const std::string preamble = std::string(kSourceDataPreamble);
  // The keys of the source data are in alphabetical order and follow_up is the first, so
  // everything behind it is the same for both requests. Empty lists are written out, not left out.
  const std::string source_tail =
      R"("meeting_memory":[],"recent_transcript":"line 1\nline 2","selected_task":"What \"now\"?","task_evidence":[]})";
  // Between the instructions and the request text is one line of its own: it holds the follow-up
  // sentence for a follow-up and is empty otherwise. A missing follow_up is written as null.
  EXPECT_EQ(build_answer_instructions("INS", plain), "INS\n\n" + request_text + preamble + R"({"follow_up":null,)" + source_tail);
  // parent_answer comes before parent_task although it was set second, as nlohmann::json sorts its
  // keys. The accented letter stands between two raw strings because a raw string would not read
  // its escape; it goes out as UTF-8, not as an escape.
  EXPECT_EQ(build_answer_instructions("INS", follow_up),
            "INS\n" + std::string(kFollowUpSentence) + "\n" + request_text + preamble +
                R"({"follow_up":{"parent_answer":"Ans)" "\u00e9" R"(","parent_task":"Task"},)" + source_tail);

  // A limit of 0 means none was set and becomes 420; a set limit such as 160 is passed on. The
  // generation id goes in twice, as the event id and in the metadata, where response.created
  // brings it back.
  const auto event = build_response_create(plain, "INS", 0, "gen-1");
  // Dumping the text as a JSON string gives it quotes and escapes, ready to be put between the two
  // halves of the expected event.
  const std::string instructions = nlohmann::json(build_answer_instructions("INS", plain)).dump();
  EXPECT_EQ(event.dump(),
            R"({"event_id":"gen-1","response":{"conversation":"none","input":[{"content":[{"text":"What \"now\"?","type":"input_text"}],)"
            R"("role":"user","type":"message"}],"instructions":)" +
                instructions + R"(,"max_output_tokens":420,"metadata":{"generation_id":"gen-1"},"output_modalities":["text"]},)"
                               R"("type":"response.create"})");
  EXPECT_EQ(build_response_create(plain, "INS", 160, "g")["response"]["max_output_tokens"], 160);
}

// ---------------------------------------------------------------- dispatch and tick

class SchedulerStep : public ::testing::Test {
 protected:
  SchedulerStep() {
    r_.is_active = true;
    r_.sender = queue_;
    r_.instructions = "INS";
    r_.context_json = R"({"language":"de"})";
    r_.max_output_tokens = 160;
    // Both limits are set here so that the edges tested below, 60 s of silence and 15 s without
    // confirmation, don't depend on the defaults.
    options_.answer_silence_limit = 60s;
    options_.response_confirm_wait = 15s;
  }
  std::string add(std::string question = "Q?") { return make_new_task_request(r_.request_store, question, "T")->id; }
  ListenRequest& request(const std::string& id) { return *find_listen_request(r_.request_store, id); }
  // Makes a request and queues it, which also puts it in the promoted slot, the place the tick
  // takes its next request from.
  std::string promote(std::string question = "Q?") {
    const auto id = add(std::move(question));
    EXPECT_TRUE(queue_listen_request(r_.request_store, id));
    return id;
  }
  void tick(Instant now) { scheduler_tick(r_, emit_, options_, now); }
  // Hands over the events and leaves the list empty, so each check sees just what was emitted
  // since the last one.
  std::vector<std::string> take_events() { return std::exchange(events_, {}); }

  SessionRecord r_;
  std::shared_ptr<OutgoingQueue> queue_ = std::make_shared<OutgoingQueue>();
  RealtimeOptions options_;
  std::vector<std::string> events_;
  // An event is kept as its name, a space and the payload; tests that need the name alone cut at
  // the first space.
  commands::EventEmitter emit_ = [this](std::string_view name, const Json& payload) {
    events_.push_back(std::string(name) + " " + payload.dump());
  };
};

TEST_F(SchedulerStep, DispatchRefusesInItsOrderAndOtherwiseSends) {
  struct Case {
    const char* name;
    std::function<void(SessionRecord&)> set_up;
    std::string expected;  // the refusal, or "sent"
  };
  // Rows with two obstacles show which is checked first: "generating" also has no sender and is
  // still refused as in flight. The confirmation wait ends at exactly 15 s: 14.999 s refuses, 15 s
  // sends. A send instant in the future counts as not yet waited, while a missing one doesn't hold
  // the request back.
  const std::vector<Case> cases = {
      {"inactive before paused", [](SessionRecord& r) { r.is_active = false; r.paused = true; }, "inactive"},
      {"paused before streaming", [](SessionRecord& r) { r.paused = true; r.answer_streaming = true; }, "paused"},
      {"streaming before generating",
       [](SessionRecord& r) { r.answer_streaming = true; r.request_store.generating_request_id = "x"; }, "answer_streaming"},
      {"generating", [](SessionRecord& r) { r.request_store.generating_request_id = "x"; r.sender.reset(); }, "response_in_flight"},
      {"pending, sent 14.999 s ago", [](SessionRecord& r) { r.response_pending = true; r.response_sent_at = kT0 - 14'999ms; },
       "response_in_flight"},
      {"pending, sent 15 s ago", [](SessionRecord& r) { r.response_pending = true; r.response_sent_at = kT0 - 15s; }, "sent"},
      {"pending, sent 20 s ago and never confirmed",
       [](SessionRecord& r) { r.response_pending = true; r.response_sent_at = kT0 - 20s; }, "sent"},
      {"pending, sent in the future (clock went back)",
       [](SessionRecord& r) { r.response_pending = true; r.response_sent_at = kT0 + 1h; }, "response_in_flight"},
      {"pending without a sent instant", [](SessionRecord& r) { r.response_pending = true; }, "sent"},
      {"no sender", [](SessionRecord& r) { r.sender.reset(); }, "sender_missing"},
      {"closed queue", [](SessionRecord& r) { r.sender->release_receiver(); }, "sender_closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRecord saved = r_;
    // Copying the record copies the pointer to the queue, not the queue, so restoring the record
    // could not reopen one that a row has closed. Each row therefore gets its own.
    r_.sender = std::make_shared<OutgoingQueue>();
    const auto id = promote("Why?");
    c.set_up(r_);
    auto outcome = dispatch_listen_request(r_, id, options_, kT0);
    if (auto* refused = std::get_if<DispatchRefused>(&outcome)) {
      EXPECT_EQ(refused->reason, c.expected);
      // A refusal by the dispatch changes nothing in the store: the request stays queued and
      // promoted, and a later attempt can take it. Giving it up is left to the tick.
      EXPECT_EQ(request(id).status, Status::Queued);
      EXPECT_EQ(r_.request_store.promoted_request_id, id);
    } else {
      EXPECT_EQ(c.expected, "sent");
      EXPECT_EQ(std::get<Dispatched>(outcome).question, "Why?");
      EXPECT_EQ(std::get<Dispatched>(outcome).priority, 0.85);
      const auto sent = drain(*r_.sender);
      ASSERT_EQ(sent.size(), 1u);
      const auto event = nlohmann::json::parse(sent[0]);
      const auto& g = request(id).generation_id;
      // The id is made during the dispatch, so the event is compared with the one kept in the
      // request. It is optional and must be checked before it is read.
      ASSERT_TRUE(g);
      EXPECT_EQ(event["event_id"], *g);
      EXPECT_EQ(event["response"]["metadata"]["generation_id"], *g);
      // Building the event again from the stored request must give the same bytes, so what was
      // sent is the builder's output unchanged, with the fixture's limit of 160.
      EXPECT_EQ(sent[0], build_response_create(request(id), "INS", 160, *g).dump());
      EXPECT_EQ(request(id).status, Status::Generating);
      // The first dispatch of this store gets 1; restoring the record after each row starts the
      // count afresh.
      EXPECT_EQ(request(id).generation_order, 1u);
      EXPECT_EQ(request(id).translation_language, "de");
      // The id moves from the promoted slot to the generating one, which makes room for the next
      // request to be promoted while this one is being answered.
      EXPECT_EQ(r_.request_store.generating_request_id, id);
      EXPECT_FALSE(r_.request_store.promoted_request_id);
      EXPECT_EQ(r_.answer_question, "Why?");
      EXPECT_TRUE(r_.response_pending);
      // Two waits start at this instant: the one for the confirmation from response_sent_at, the
      // one for silence from last_response_activity_at.
      EXPECT_EQ(r_.response_sent_at, kT0);
      EXPECT_EQ(r_.last_response_activity_at, kT0);
    }
    r_ = saved;
  }
}

TEST_F(SchedulerStep, TheAnswerLanguageComesFromTheContextUnlessEmptyOrAuto) {
  // A language of the wrong type, an array and text that isn't JSON all count as no language; none
  // of them stops the dispatch.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"language":"fr"})", "fr"}, {R"({"language":"auto"})", std::nullopt}, {R"({"language":""})", std::nullopt},
      {R"({"language":3})", std::nullopt}, {"not json", std::nullopt}, {"[]", std::nullopt}};
  for (const auto& [context, expected] : cases) {
    SCOPED_TRACE(context);
    r_.context_json = context;
    // These marks are left by the dispatch of the case before and would have this one refused as
    // response_in_flight.
    r_.request_store.generating_request_id.reset();
    r_.response_pending = false;
    const auto id = promote();
    ASSERT_TRUE(std::holds_alternative<Dispatched>(dispatch_listen_request(r_, id, options_, kT0)));
    EXPECT_EQ(request(id).translation_language, expected);
  }
}

TEST_F(SchedulerStep, ATickDispatchesThePromotedRequestAndAnnouncesIt) {
  const auto id = promote("Why?");
  tick(kT0);
  const auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  // The promoted question is announced first and the whole list after it. The list already shows
  // the request as generating, so it is made after the dispatch.
  EXPECT_EQ(events[0], R"(realtime:question-promoted {"question":"Why?","priority":0.85})");
  EXPECT_TRUE(events[1].starts_with("realtime:requests [")) << events[1];
  EXPECT_NE(events[1].find(R"("status":"generating")"), std::string::npos);
  EXPECT_EQ(drain(*queue_).size(), 1u);
  EXPECT_EQ(request(id).status, Status::Generating);

  // Nothing promoted: nothing happens.
  tick(kT0 + 1s);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(SchedulerStep, ATickDoesNothingWhilePausedInactiveOrATurnIsBeingAnswered) {
  const auto id = promote();
  // Each condition is set alone on an otherwise ready record, so each has to stop the tick by
  // itself.
  for (auto set : std::vector<std::function<void()>>{[&] { r_.is_active = false; }, [&] { r_.paused = true; },
                                                     [&] { r_.turn_answer_pending = true; }}) {
    SessionRecord saved = r_;
    set();
    tick(kT0);
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(request(id).status, Status::Queued);
    r_ = saved;
  }
  // One check after the loop is enough: restoring the record keeps the same queue, so an event
  // sent in any round would still be in it.
  EXPECT_TRUE(drain(*queue_).empty());
}

TEST_F(SchedulerStep, AnUnusableConnectionAbandonsThePromotedRequest) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed queue" : "no sender");
    r_.sender = std::make_shared<OutgoingQueue>();
    if (closed) r_.sender->release_receiver();
    else r_.sender.reset();
    const auto id = promote();
    // Here the tick goes further than the dispatch, which would leave the request queued. It takes
    // the request out of the promoted slot, so the next tick doesn't run into the same dead
    // connection with it.
    tick(kT0);
    EXPECT_EQ(request(id).status, Status::Incomplete);
    EXPECT_FALSE(r_.request_store.promoted_request_id);
    const auto events = take_events();
    // The list goes out before the error, so the request is already shown as incomplete when the
    // error arrives.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].starts_with("realtime:requests ["));
    EXPECT_EQ(events[1], R"(realtime:answer-error "Realtime connection unavailable")");
  }
}

TEST_F(SchedulerStep, ASilentAnswerIsCancelledAfterTheLimitAndTheNextRequestGoesInTheSameTick) {
  const auto first = promote("First?");
  tick(kT0);
  (void)drain(*queue_);
  take_events();
  // Fragments arrived; the last one 10 s after the dispatch.
  r_.request_store.active_response_id = "resp";
  // No server events are fed in this fixture, so the fragment is put by hand in both places that
  // hold it: the request's answer and the record's running text.
  ASSERT_TRUE(append_answer_fragment(r_.request_store, "Half an"));
  r_.answer_streaming = true;
  r_.answer_text = "Half an";
  r_.last_response_activity_at = kT0 + 10s;
  // Queueing the second request leaves the first generating; the second waits in the promoted
  // slot.
  const auto second = promote("Second?");

  // Silence runs from the last fragment at 10 s, not from the dispatch: 69.999 s is 59.999 s of
  // silence, just under the limit. At 5 s the tick lies before the mark, and the negative span
  // must not count as a long one.
  for (auto at : {kT0 + 10s + 59'999ms, kT0 + 5s /* clock went back */}) {
    tick(at);
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(request(first).status, Status::Generating);
    EXPECT_EQ(request(second).status, Status::Queued);
  }

  // 70 s - 10 s is exactly the limit of 60 s, which is enough to cancel.
  tick(kT0 + 70s);
  EXPECT_EQ(request(first).status, Status::Incomplete);
  // The text received so far stays with the cancelled request.
  EXPECT_EQ(request(first).answer, "Half an");
  EXPECT_EQ(request(second).status, Status::Generating);
  const auto sent = drain(*queue_);
  // The cancel has to stand in the queue before the new response.create, so that it reaches the
  // server while the old answer is still the running one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"type":"response.cancel"})");
  EXPECT_EQ(nlohmann::json::parse(sent[1])["type"], "response.create");
  std::vector<std::string> names;
  for (auto& e : take_events()) names.push_back(e.substr(0, e.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"realtime:request-updated", "realtime:answer-interrupted",
                                             "realtime:question-promoted", "realtime:requests"}));
  EXPECT_TRUE(r_.response_pending);  // set again by the second dispatch
  EXPECT_EQ(r_.answer_question, "Second?");
  // Streaming mark and running text belonged to the first answer; left in place, the mark would
  // refuse the second dispatch and the text would run into the second answer.
  EXPECT_FALSE(r_.answer_streaming);
  EXPECT_TRUE(r_.answer_text.empty());
}

TEST_F(SchedulerStep, AGeneratingRequestWithoutAnActivityMarkIsNeverCancelled) {
  const auto id = promote();
  tick(kT0);
  (void)drain(*queue_);
  // The dispatch has set the mark. Without it there is no start to measure silence from, so even
  // 24 hours later nothing is cancelled.
  r_.last_response_activity_at.reset();
  tick(kT0 + 24h);
  EXPECT_EQ(request(id).status, Status::Generating);
  EXPECT_TRUE(drain(*queue_).empty());
}

// ---------------------------------------------------------------- end of a response

class ResponseDone : public SchedulerStep {
 protected:
  ResponseDone() {
    context_.session = session_;
    // The same queue that the record has as its sender, so the context stands for the record's own
    // connection.
    context_.own_sender = queue_;
    context_.emit = emit_;
    // The second clock reads now_ at each call, so the time follows the member; the first is
    // fixed.
    context_.clocks = EventClocks{[] { return std::uint64_t{5'000}; }, [this] { return now_; }};
    // Kept as reservation=total, for example r1=420, so one comparison checks both values.
    context_.report_usage = [this](std::string reservation, std::uint64_t total) {
      reported_.push_back(reservation + "=" + std::to_string(total));
    };
  }
  // Moves the fixture's record behind the lock, dispatches `id` there.
  std::string dispatch_one(std::string question = "Q?") {
    // The request is dispatched on the fixture's own record, which is then copied into the shared
    // session. From there on r_ is out of date: the handler changes the shared record, and tests
    // read it through record().
    const auto id = promote(std::move(question));
    tick(kT0);
    (void)drain(*queue_);
    take_events();
    // The starting total for the sums below: 300 + 120 from done() = 420.
    r_.usage_total = 300;
    r_.reservation_id = "r1";
    (void)session_->with([&](SessionRecord& r) { r = r_; });
    generation_ = request(id).generation_id.value();
    // Ties resp-1 to the request by way of the generation id. The fragments and the end that
    // follow carry just the response id, so this has to come first.
    feed({{"type", "response.created"}, {"response", {{"id", "resp-1"}, {"metadata", {{"generation_id", generation_}}}}}});
    return id;
  }
  void feed(const nlohmann::json& event) { handle_server_event(context_, event.dump()); }
  nlohmann::json done(std::string status, nlohmann::json usage = {{"total_tokens", 120}}) {
    nlohmann::json response = {{"id", "resp-1"}, {"status", status}};
    // A null usage leaves the key out altogether, which is another case than a usage with a bad
    // count.
    if (!usage.is_null()) response["usage"] = usage;
    return {{"type", "response.done"}, {"response", response}};
  }
  // Returns a copy made under the lock, so the checks read it without holding the session.
  SessionRecord record() { return session_->with([](SessionRecord& r) { return r; }).value(); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : take_events())
      if (!e.starts_with("realtime:debug-metrics")) out.push_back(e.substr(0, e.find(' ')));
    return out;
  }

  std::shared_ptr<SharedSession> session_ = std::make_shared<SharedSession>();
  ServerEventContext context_;
  // Two seconds after the dispatch, which is where the answer time of 2'000 ms comes from.
  Instant now_ = kT0 + 2s;
  std::string generation_;
  std::vector<std::string> reported_;
};

TEST_F(ResponseDone, ACompletedAnswerEndsAnsweredCountsItsTokensAndLetsTheNextRequestGo) {
  const auto id = dispatch_one();
  // The follow-ups block is split over two fragments, with its closing tag in the second, so it
  // can only be read from the joined text. The fragments also use the two event names for text,
  // and both must be taken.
  feed({{"type", "response.output_text.delta"}, {"response_id", "resp-1"}, {"delta", "Yes.\n<kiru_followups>[[\"Why\",\"Explain why\"]]"}});
  feed({{"type", "response.text.delta"}, {"response_id", "resp-1"}, {"delta", "</kiru_followups>"}});
  take_events();
  // A second request waits behind the answer.
  std::string second;
  (void)session_->with([&](SessionRecord& r) {
    // Queued in the shared record, as a request added to r_ would not be seen by the handler.
    second = make_new_task_request(r.request_store, "Next?", "T")->id;
    queue_listen_request(r.request_store, second);
  });

  feed(done("completed"));
  // The last two events belong to the waiting request: the end of the first answer starts it by
  // itself, with no tick from the test. They come after answer-end, so the old answer is closed
  // before the new question is announced.
  EXPECT_EQ(names(), (std::vector<std::string>{"realtime:response-done", "realtime:request-updated", "realtime:answer-end",
                                               "realtime:question-promoted", "realtime:requests"}));
  auto r = record();
  const auto& answered = *find_listen_request(r.request_store, id);
  EXPECT_EQ(answered.status, Status::Answered);
  // The block and the line feed before it are gone from the answer; the pair inside it has become
  // a suggestion.
  EXPECT_EQ(answered.answer, "Yes.");
  EXPECT_EQ(answered.suggestions, (std::vector<Suggestion>{{"Why", "Explain why"}}));
  EXPECT_EQ(r.usage_total, 420u);
  // What is reported is the running total of the reservation, 300 + 120, not the 120 of this
  // response.
  EXPECT_EQ(reported_, std::vector<std::string>{"r1=420"});
  EXPECT_EQ(r.debug_metrics.total_answer_ms, 2'000u);
  EXPECT_EQ(r.request_store.generating_request_id, second);
  EXPECT_EQ(r.answer_question, "Next?");
}

TEST_F(ResponseDone, OtherEndingsAsATable) {
  struct Case {
    const char* name;
    // Whether a fragment arrived before the end. Without one there is neither answer-end nor
    // answer-interrupted, as no answer was begun.
    bool streamed;
    nlohmann::json event;
    std::vector<std::string> expected;
    Status status;
    std::uint64_t usage;
    std::vector<std::string> reported;
  };
  // Answered needs both the status completed and some text; every other end of the request's own
  // response leaves it Incomplete. A count of -3 is treated like none: the total stays at 300 and
  // nothing is reported. The end of another response adds its 5 tokens but touches no request and
  // emits none of the listed events.
  const std::vector<Case> cases = {
      {"cancelled after text", true, done("cancelled"),
       {"realtime:response-done", "realtime:request-updated", "realtime:answer-interrupted"}, Status::Incomplete, 420, {"r1=420"}},
      {"cancelled before any text", false, done("cancelled"), {"realtime:response-done", "realtime:request-updated"},
       Status::Incomplete, 420, {"r1=420"}},
      {"completed but empty", false, done("completed"), {"realtime:response-done", "realtime:request-updated"}, Status::Incomplete,
       420, {"r1=420"}},
      {"no usable token count", true, done("completed", {{"total_tokens", -3}}),
       {"realtime:response-done", "realtime:request-updated", "realtime:answer-end"}, Status::Answered, 300, {}},
      {"no usage at all", true, done("failed", nullptr),
       {"realtime:response-done", "realtime:request-updated", "realtime:answer-interrupted"}, Status::Incomplete, 300, {}},
      {"another response: only counted", true,
       {{"type", "response.done"}, {"response", {{"id", "other"}, {"status", "completed"}, {"usage", {{"total_tokens", 5}}}}}}, {},
       Status::Generating, 305, {"r1=305"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty record, and dispatch_one then overwrites the shared one with
    // it, so no request or total carries over.
    r_ = SessionRecord{};
    r_.is_active = true;
    r_.sender = queue_;
    reported_.clear();
    const auto id = dispatch_one();
    if (c.streamed) feed({{"type", "response.text.delta"}, {"response_id", "resp-1"}, {"delta", "Part"}});
    // Drops the events of the fragment, so the names compared are those of the end alone.
    take_events();
    feed(c.event);
    EXPECT_EQ(names(), c.expected);
    auto r = record();
    EXPECT_EQ(find_listen_request(r.request_store, id)->status, c.status);
    EXPECT_EQ(r.usage_total, c.usage);
    EXPECT_EQ(reported_, c.reported);
  }
}

TEST_F(ResponseDone, UsageWithoutAReservationIsCountedButNotReported) {
  dispatch_one();
  (void)session_->with([](SessionRecord& r) { r.reservation_id.reset(); });
  feed(done("completed"));
  // The total still grows to 300 + 120, so the tokens aren't lost from the count; with no
  // reservation there is just nothing to report them under.
  EXPECT_EQ(record().usage_total, 420u);
  EXPECT_TRUE(reported_.empty());
}

}  // namespace
}  // namespace kiru::realtime
