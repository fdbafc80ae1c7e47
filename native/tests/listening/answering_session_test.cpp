// Explicit answers through the command table, as the listen window asks for
// them: a session started against the fake backend and the fake realtime
// server (whose script answers `response.create`), the promote and
// follow-up commands, the scheduler task on shortened periods and the
// provider's response events back into the request.

#include <gtest/gtest.h>

#include "account/usage/outbox_fixture.h"
#include "app/command_table.h"
#include "fake_backend.h"
#include "fake_captures.h"
#include "fake_realtime_server.h"
#include "listening/answering/answer_prompts.h"
#include "listening/follow_ups.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"
#include "listening/requests.h"
#include "listening/transport/outgoing_queue.h"
#include "listening/transport/realtime_endpoint.h"
#include "support/session_host.h"

namespace kiru::realtime {
namespace {

using namespace std::chrono_literals;
using kiru::testing::FakeBackend;
using kiru::testing::FakeCaptures;
using kiru::testing::FakeRealtimeServer;
using kiru::testing::Reply;
using Json = kiru::Json;
using Status = ListenRequestStatus;

// The provider's side of one answer, echoing the client's generation id.
nlohmann::json created() {
  return {{"type", "response.created"}, {"response", {{"id", "resp-1"}, {"metadata", {{"generation_id", "$generation_id"}}}}}};
}
// Both event names that carry text go through here. The first test sends one delta under each name
// and expects them joined in a single answer.
nlohmann::json text_delta(std::string text, std::string type = "response.output_text.delta") {
  return {{"type", type}, {"response_id", "resp-1"}, {"delta", text}};
}
// The default of 120 tokens is the figure the first test looks for again, in the session's total
// and in the outbox row.
nlohmann::json response_done(std::string status, int tokens = 120) {
  return {{"type", "response.done"}, {"response", {{"id", "resp-1"}, {"status", status}, {"usage", {{"total_tokens", tokens}}}}}};
}

// Only the scheduler gets a short period, so a test that waits for a tick is served within some 20
// ms. The connection and heartbeat limits stay at whole seconds, which leaves a slow machine time
// to connect.
RealtimeOptions answering_options() {
  RealtimeOptions options;
  options.heartbeat_period = 5s;
  options.heartbeat_timeout = 10s;
  options.connect_limit = 5s;
  options.mint_limit = 5s;
  options.scheduler_period = 20ms;
  return options;
}

// Joins the session host with fake captures. A test calls answer_with, then start, then places
// requests straight into the record and acts on them by command. What came of it is read from
// three sides: the record, the events the server received and the events sent to the UI.
class AnsweringSession : public ::testing::Test, public kiru::testing::SessionHost {
 protected:
  // The base and the captures member are both built before this body runs, so the registry can
  // take the captures here, ahead of any session.
  AnsweringSession() : SessionHost(answering_options()) { captures.install(registry); }
  // The session stops before the captures feeding it go.
  ~AnsweringSession() override { shut_down(); }

  // The provider answers every `response.create` with these events.
  void answer_with(std::vector<nlohmann::json> replies) {
    // The greeting goes out as soon as a client connects, so the script has to be set before
    // start(). An empty list of replies leaves a `response.create` unanswered.
    server.set_script({{"on_connect", nlohmann::json::array({{{"type", "session.created"}}})},
                       {"on_event", {{"response.create", replies}}}});
  }
  // Returns once the server has seen a `session.update`, so the connection is up before a test
  // adds requests. The language given here turns up again as the translation language of an
  // answered request.
  void start() {
    ASSERT_EQ(call("start_realtime_session", {{"token", "tok"}, {"context", {{"responseLength", "short"}, {"language", "fr"}}}}),
              "ok null");
    ASSERT_TRUE(server.wait_until([&] { return !received("session.update").empty(); }, kWait));
  }

  std::string call(std::string name, Json args = Json::object()) {
    return SessionHost::call(std::move(name), std::move(args), "listen");
  }
  std::string promote(const std::string& id) { return call("promote_listen_request", {{"requestId", id}}); }
  std::string follow_up(const std::string& parent, const std::string& instruction) {
    return call("follow_up_listen_request", {{"parentId", parent}, {"instruction", instruction}});
  }

  // Runs the function under the session's lock and returns its result by value, so nothing that
  // points into the record gets out that way. The result is dereferenced unchecked: the lock must
  // not be poisoned.
  template <class F>
  auto record(F&& fn) {
    return *registry.get<RealtimeState>()->session->with(std::forward<F>(fn));
  }
  // The counterpart of record() for functions that return nothing; here a poisoned lock shows up
  // as a failed assertion.
  template <class F>
  void change(F&& fn) {
    ASSERT_TRUE(registry.get<RealtimeState>()->session->with(std::forward<F>(fn)).ok());
  }

  // A request as end-of-turn answering leaves it.
  std::string add_request(std::string question, Status status = Status::Available, std::string answer = "") {
    // Writes to the store directly, without a command. For a generating request the store's own
    // generating id is set along with the status, since the two must agree for later requests to
    // queue behind it.
    return record([&](SessionRecord& r) {
      auto* made = make_new_task_request(r.request_store, question, "Earlier speech");
      made->status = status;
      made->answer = answer;
      if (status != Status::Available) made->generation_id = "old-generation";
      if (status == Status::Generating) r.request_store.generating_request_id = made->id;
      return made->id;
    });
  }
  // Returns a copy taken under the lock, so it does not follow later changes: call it again after
  // each step. The id must be in the store, as the lookup is dereferenced.
  ListenRequest request(const std::string& id) {
    return record([&](SessionRecord& r) { return *find_listen_request(r.request_store, id); });
  }

  // Looks at the first connection only and keeps the order of arrival, so at(1) is the second
  // event of that type.
  std::vector<nlohmann::json> received(std::string_view type) {
    std::vector<nlohmann::json> out;
    for (auto& e : server.client_events(0))
      if (e.value("type", "") == type) out.push_back(e);
    return out;
  }
  // Satisfied by `count` or more events. A test that needs an exact number has to check the size
  // itself.
  bool wait_received(std::string_view type, std::size_t count = 1) {
    return server.wait_until([&] { return received(type).size() >= count; }, kWait);
  }
  // The names of the events from the first `first` on, the level and metrics ticks left out.
  std::vector<std::string> names_since(std::string_view first) {
    auto names = event_names("");
    // When `first` never came, the range is empty and the caller's comparison fails with a
    // readable difference.
    auto from = std::find(names.begin(), names.end(), first);
    return {from, names.end()};
  }
  Json last_payload(std::string_view name) { return event_payload(name); }

  FakeCaptures captures{5ms};
};

// The follow-ups block at the end of the second delta must not stay in the answer. "Ship " and
// "Friday." are joined, the line break before the block goes too, and the block's one entry
// becomes a suggestion.
TEST_F(AnsweringSession, APromotedRequestIsAnsweredThroughTheWebsocketAndItsTokensRecorded) {
  answer_with({created(), text_delta("Ship "),
               text_delta("Friday.\n<kiru_followups>[{\"label\":\"Why\",\"instruction\":\"Explain\"}]</kiru_followups>",
                          "response.text.delta"),
               response_done("completed")});
  start();
  const auto id = add_request("What is the plan?");
  ASSERT_EQ(promote(id), "ok null");
  ASSERT_TRUE(wait_event("realtime:answer-end"));

  const auto sent = received("response.create");
  ASSERT_EQ(sent.size(), 1u);
  // One id ties the whole exchange together: it is the event id, it stands in the metadata, the
  // server echoes it, and the request still holds it after the answer.
  const auto& g = sent[0]["event_id"];
  EXPECT_EQ(sent[0]["response"]["metadata"]["generation_id"], g);
  EXPECT_EQ(sent[0]["response"]["max_output_tokens"], 160);
  EXPECT_EQ(sent[0]["response"]["input"][0]["content"][0]["text"], "What is the plan?");

  // The first delta yields four events, among them the only answer-start; the second yields three,
  // without a start; the end of the response yields the last three. A reordering inside any of
  // these groups fails here.
  EXPECT_EQ(names_since("realtime:question-promoted"),
            (std::vector<std::string>{"realtime:question-promoted", "realtime:requests", "realtime:requests",
                                      "realtime:response-delta", "realtime:request-updated", "realtime:answer-start",
                                      "realtime:answer-chunk", "realtime:response-delta", "realtime:request-updated",
                                      "realtime:answer-chunk", "realtime:response-done", "realtime:request-updated",
                                      "realtime:answer-end"}));
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(last_payload("realtime:question-promoted").dump(), R"({"question":"What is the plan?","priority":0.85})");
  EXPECT_EQ(last_payload("realtime:answer-end"), Json({{"answer", "Ship Friday."}, {"question", "What is the plan?"}}));

  const auto answered = request(id);
  EXPECT_EQ(answered.status, Status::Answered);
  EXPECT_EQ(answered.answer, "Ship Friday.");
  EXPECT_EQ(answered.suggestions, (std::vector<Suggestion>{{"Why", "Explain"}}));
  EXPECT_EQ(answered.generation_id, g.get<std::string>());
  EXPECT_EQ(answered.translation_language, "fr");
  EXPECT_EQ(record([](SessionRecord& r) { return r.usage_total; }), 120u);
  // The outbox row is polled, because the test does not assume it is written by the time
  // answer-end is seen.
  ASSERT_TRUE(server.wait_until([&] { return usage_outbox::testing::read_rows(*outbox)["r1"].total == 120; }, kWait));
}

TEST_F(AnsweringSession, PromoteAndFollowUpRefuseWithTheirCodesInOrder) {
  // No session has been started yet. The second call also has an empty instruction and still gets
  // `inactive`, so the session is checked before the arguments.
  EXPECT_EQ(promote("x"), "error inactive");
  EXPECT_EQ(follow_up("x", ""), "error inactive");
  answer_with({});  // the provider stays silent
  start();
  const auto answered = add_request("Parent?", Status::Answered, "An answer");
  const auto generating = add_request("Busy?", Status::Generating, "So far");
  // This one has an answer, but of white space alone, which counts as no answer for a follow-up.
  const auto blank = add_request("Blank?", Status::Incomplete, " \n ");
  // Each of these characters takes two bytes in UTF-8, so the accepted text is 2,000 bytes long. A
  // limit counted in bytes would refuse it.
  std::string e1000, e1001;
  for (int i = 0; i < 1'000; ++i) e1000 += "\u00e9";
  e1001 = e1000 + "\u00e9";

  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  };
  // The cases fix the order of the checks: the instruction first, then whether the parent exists,
  // then whether its answer can be built on. The ideographic space U+3000 counts as white space
  // too.
  const std::vector<Case> cases = {
      {"promote unknown", [&] { return promote("nope"); }, "error request_missing"},
      {"empty instruction before a missing parent", [&] { return follow_up("nope", ""); }, "error invalid_follow_up"},
      {"white space only", [&] { return follow_up(answered, " \u3000\t\n"); }, "error invalid_follow_up"},
      {"1,001 characters", [&] { return follow_up(answered, e1001); }, "error invalid_follow_up"},
      {"unknown parent", [&] { return follow_up("nope", "More"); }, "error request_missing"},
      {"parent still generating", [&] { return follow_up(generating, "More"); }, "error answer_not_ready"},
      {"parent with a blank answer", [&] { return follow_up(blank, "More"); }, "error answer_not_ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
  // Just the three requests added above: a refused follow-up must not leave one behind.
  EXPECT_EQ(record([](SessionRecord& r) { return r.request_store.requests.size(); }), 3u);

  // 1,000 two-byte characters are accepted; the request waits behind the
  // generating one.
  const auto made = follow_up(answered, "  " + e1000 + "  ");
  ASSERT_TRUE(made.starts_with("ok ")) << made;
  // What follows the three characters of "ok " is the new request as JSON. Its question has lost
  // the two spaces on either side.
  const auto json = nlohmann::json::parse(made.substr(3));
  EXPECT_EQ(json["question"], e1000);
  EXPECT_EQ(json["status"], "queued");
  EXPECT_EQ(json["parentId"], answered);
  EXPECT_EQ(json["version"], 2);

  // A full store refuses follow-ups even for a parent that exists.
  change([](SessionRecord& r) {
    while (r.request_store.requests.size() < kMaxListenRequests) make_new_task_request(r.request_store, "q", "");
  });
  EXPECT_EQ(follow_up(answered, "More"), "error request_limit");
  // The instruction is checked before the room in the store, so a bad one gets its own code even
  // when the store is full.
  EXPECT_EQ(follow_up(answered, ""), "error invalid_follow_up");

  // A paused session refuses both commands just as a missing one does.
  ASSERT_EQ(call("pause_realtime_session"), "ok null");
  EXPECT_EQ(promote(answered), "error inactive");
  EXPECT_EQ(follow_up(answered, "More"), "error inactive");
  // The accepted follow-up stayed queued behind the generating request, so nothing was ever asked
  // of the provider.
  EXPECT_TRUE(received("response.create").empty());
}

TEST_F(AnsweringSession, AFollowUpCarriesItsParentIntoTheInstructionsByteForByte) {
  // With no end to the response in the script, the follow-up stays in generation until the test
  // ends it by hand.
  answer_with({created()});
  start();
  // The é is character 16,000 of the answer and ends at byte 16,001. The expected text below keeps
  // it whole and drops the tail, so the cut is made by characters and never through the middle of
  // one.
  const std::string long_answer = std::string(15'999, 'x') + "\u00e9" + "tail beyond the limit";
  const auto parent = add_request("Parent \"task\"?", Status::Answered, long_answer);
  const auto made = follow_up(parent, "\u3000 Tell me more\n");
  ASSERT_TRUE(made.starts_with("ok ")) << made;
  const auto json = nlohmann::json::parse(made.substr(3));
  // Nothing else is generating here, so the command sends the follow-up at once and already
  // returns it as generating. In the test above it came back queued.
  EXPECT_EQ(json["status"], "generating");
  EXPECT_EQ(json["question"], "Tell me more");
  ASSERT_TRUE(wait_received("response.create"));

  const std::string session_instructions = record([](SessionRecord& r) { return r.instructions; });
  // The data block is compact JSON with its keys in alphabetical order and the quotes in the
  // parent's task escaped. The transcript is the "Earlier speech" that add_request gave the
  // parent. Any change to the prompt's spacing or key order shows up here.
  const std::string expected = session_instructions + "\n" + std::string(kFollowUpSentence) + "\n" + std::string(kFollowUpsRequest) +
                               std::string(kSourceDataPreamble) + R"({"follow_up":{"parent_answer":")" + std::string(15'999, 'x') +
                               "\u00e9" + R"(","parent_task":"Parent \"task\"?"},"meeting_memory":[],)" +
                               R"("recent_transcript":"Earlier speech","selected_task":"Tell me more","task_evidence":[]})";
  const auto sent = received("response.create").at(0);
  EXPECT_EQ(sent["response"]["instructions"].get<std::string>(), expected);

  // Any other request has an empty line where the sentence would be.
  const auto plain = add_request("Plain?");
  // Does by hand what the end of a response would do. Both the generating request and the pending
  // flag have to be cleared, as either one would hold back the promotion that follows.
  change([](SessionRecord& r) {
    (void)finish_generating_request(r.request_store, false);
    r.response_pending = false;
  });
  ASSERT_EQ(promote(plain), "ok null");
  ASSERT_TRUE(wait_received("response.create", 2));
  const std::string second = received("response.create").at(1)["response"]["instructions"];
  EXPECT_TRUE(second.starts_with(session_instructions + "\n\n" + std::string(kFollowUpsRequest)));
}

TEST_F(AnsweringSession, APromotionWaitsBehindAStreamingAnswerAndGoesWhenItEnds) {
  // The script stops after one delta, so the first answer keeps streaming until the test pushes
  // its end.
  answer_with({created(), text_delta("Part")});
  start();
  const auto first = add_request("First?");
  const auto second = add_request("Second?");
  const auto third = add_request("Third?");
  ASSERT_EQ(promote(first), "ok null");
  ASSERT_TRUE(wait_event("realtime:answer-start"));

  ASSERT_EQ(promote(second), "ok null");
  EXPECT_EQ(request(second).status, Status::Queued);
  // A newer promotion overtakes the waiting one, which goes back.
  ASSERT_EQ(promote(third), "ok null");
  EXPECT_EQ(request(second).status, Status::Available);
  EXPECT_EQ(request(third).status, Status::Queued);
  // Neither promotion reached the provider while the first answer was streaming.
  EXPECT_EQ(received("response.create").size(), 1u);

  // Carries the same response id as the scripted events, so it closes the streaming answer. That
  // frees the turn for the queued request.
  server.push(response_done("completed"));
  ASSERT_TRUE(wait_received("response.create", 2));
  EXPECT_EQ(received("response.create").at(1)["response"]["input"][0]["content"][0]["text"], "Third?");
  EXPECT_EQ(request(first).status, Status::Answered);
  EXPECT_EQ(request(first).answer, "Part");
  // The script answers the second `response.create` with a delta and no end either, so the third
  // request stays in generation.
  EXPECT_EQ(request(third).status, Status::Generating);
  EXPECT_EQ(request(second).status, Status::Available);
}

TEST_F(AnsweringSession, TheSchedulerCancelsASilentAnswerAndDispatchesTheWaitingOne) {
  // Shortened before the session starts. With a tick every 20 ms, the silence is noticed soon
  // after 300 ms have passed without a delta.
  registry.get<RealtimeOptions>()->answer_silence_limit = 300ms;
  answer_with({created(), text_delta("Half")});
  start();
  const auto first = add_request("First?");
  const auto second = add_request("Second?");
  ASSERT_EQ(promote(first), "ok null");
  ASSERT_TRUE(wait_event("realtime:answer-start"));
  ASSERT_EQ(promote(second), "ok null");

  // The script has nothing after "Half". The provider is told to cancel, and the waiting request
  // goes out without a `response.done` for the first.
  ASSERT_TRUE(wait_received("response.cancel"));
  ASSERT_TRUE(wait_received("response.create", 2));
  EXPECT_EQ(received("response.create").at(1)["response"]["input"][0]["content"][0]["text"], "Second?");
  const auto stalled = request(first);
  // The text that did arrive is kept, but the request counts as incomplete, not answered.
  EXPECT_EQ(stalled.status, Status::Incomplete);
  EXPECT_EQ(stalled.answer, "Half");
  EXPECT_TRUE(wait_event("realtime:answer-interrupted"));
}

TEST_F(AnsweringSession, APendingFlagNeverConfirmedStopsBlockingAfterTheWait) {
  registry.get<RealtimeOptions>()->response_confirm_wait = 200ms;
  answer_with({});
  start();
  // Sets the flag as if a response had just been asked for, while no request is generating and the
  // server will confirm nothing. Only the 200 ms wait can lift the block.
  change([](SessionRecord& r) {
    r.response_pending = true;
    r.response_sent_at = std::chrono::steady_clock::now();
  });
  const auto id = add_request("Waiting?");
  // Normally the command's own step is still blocked and a later tick of
  // the scheduler task sends it (the boundary itself is a unit case).
  ASSERT_EQ(promote(id), "ok null");
  ASSERT_TRUE(wait_received("response.create"));
  ASSERT_TRUE(wait_event("realtime:question-promoted"));
  EXPECT_EQ(request(id).status, Status::Generating);
}

TEST_F(AnsweringSession, AClosedQueueGivesUpTheRequestWithSenderClosed) {
  answer_with({});
  start();
  const auto id = add_request("Lost?");
  const auto parent = add_request("Parent?", Status::Answered, "Answer");
  // The writer has let go of the queue (as when it ends), the record still holds it.
  change([](SessionRecord& r) { r.sender->release_receiver(); });
  // The request had already left the Available state when the send failed. It ends as incomplete
  // and does not go back to where it was.
  EXPECT_EQ(promote(id), "error sender_closed");
  EXPECT_EQ(request(id).status, Status::Incomplete);
  EXPECT_EQ(last_payload("realtime:answer-error"), "Realtime connection unavailable");
  EXPECT_EQ(follow_up(parent, "More"), "error sender_closed");
  // The follow-up's request is created before the send is tried, so it stays in the store as the
  // last entry, marked incomplete.
  EXPECT_EQ(record([](SessionRecord& r) { return r.request_store.requests.back().status; }), Status::Incomplete);
}

TEST_F(AnsweringSession, APoisonedLockChangesNothingAndSaysSo) {
  answer_with({});
  start();
  const auto parent = add_request("Parent?", Status::Answered, "Answer");
  // An exception thrown inside with() reaches the caller, hence the catch, and leaves the lock
  // poisoned for whoever comes next.
  try {
    (void)registry.get<RealtimeState>()->session->with([](SessionRecord&) -> int { throw std::runtime_error("a task failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(promote(parent), "error poisoned lock: another task failed inside");
  EXPECT_EQ(follow_up(parent, "More"), "error poisoned lock: another task failed inside");
  // From here on the test can look only at the server's side, since record() needs a lock that is
  // not poisoned.
  EXPECT_TRUE(received("response.create").empty());
}

}  // namespace
}  // namespace kiru::realtime
