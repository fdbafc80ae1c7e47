// The listen-context commands through the dispatcher, with a real
// "resume.db" in a temporary folder and the session record as a running
// session leaves it (a connection's queue in `sender`).

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "core/commands/events.h"
#include "library/documents/resume_db.h"
#include "listening/instructions.h"
#include "listening/memory/listen_context_commands.h"
#include "listening/transport/outgoing_queue.h"
#include "support/command_harness.h"
#include "support/temp_files.h"

namespace kiru::realtime {
namespace {

using commands::testing::ok;
using commands::testing::rejected;
using Json = commands::Json;

// Each test gets its own folder, database, store and session record. The registry is handed the
// same shared objects that the fixture keeps, so a test can drive a command by name and then look
// straight at the state it left.
class ListenContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto resume = db::open_resume_db(dir_.path());
    // A fatal failure in SetUp keeps the test body from running, so no test works with the null
    // `resume_` that would be left. The database also has to be open before the registry is given
    // the pointer on the lines below.
    ASSERT_TRUE(resume) << resume.error();
    resume_ = *resume;
    host_.registry.manage(resume_);
    host_.registry.manage(store_);
    host_.registry.manage(realtime_);
    // Events are kept as one string, name, space, payload. One without data therefore reads
    // "realtime:context-applied null", and a whole sequence can be compared as a vector.
    host_.registry.manage(std::make_shared<commands::EventSink>(commands::EventSink{
        [this](std::string_view event, const Json& payload) { events_.push_back(std::string(event) + " " + payload.dump()); }}));
  }

  // Returns the answer as text, to be compared with ok(...) or rejected(...). Where a test needs
  // single fields it drops the three characters in front with substr(3) and parses the rest as
  // JSON.
  std::string call(std::string name, Json args = Json::object()) {
    return host_.call(commands::command_table(), std::move(name), std::move(args));
  }
  Json context_arg(Json context) { return Json{{"context", std::move(context)}}; }

  // A session as a start leaves it: active, with a connection's queue.
  std::shared_ptr<OutgoingQueue> run_session(std::vector<std::string> languages = {}) {
    // The queue is shared between the record and the test, so whatever a command sends through the
    // session can be read back here without a network.
    auto queue = std::make_shared<OutgoingQueue>();
    (void)realtime_->session->with([&](SessionRecord& r) {
      r.is_active = true;
      r.sender = queue;
      r.spoken_languages = std::move(languages);
    });
    return queue;
  }
  // Hands out a copy taken under the lock. It does not follow later commands, so tests call
  // record() again after each update.
  SessionRecord record() {
    return realtime_->session->with([](SessionRecord& r) { return r; }).value();
  }
  // Empties the queue as it reads, so each call returns only what was sent since the previous one.
  // That is why the tests can expect one message per update without keeping a running total. A
  // message of another kind than text makes std::get throw.
  std::vector<std::string> sent(OutgoingQueue& queue) {
    std::vector<std::string> out;
    while (auto m = queue.try_pop()) out.push_back(std::get<OutgoingText>(*m).text);
    return out;
  }
  // Inserts the row under the fixed id 1, with the text bound as a parameter so that quotes in it
  // need no escaping.
  void add_resume(const std::string& text) {
    auto r = resume_->with([&](db::sqlite::Connection& db) {
      return db.execute("INSERT INTO resume (id, fileName, content, updatedAt) VALUES (1, 'cv.pdf', ?1, 1)", text);
    });
    ASSERT_TRUE(r) << r.error();
  }

  // Members are destroyed in reverse order. The folder is declared first and so outlives both
  // holders of the database inside it, `host_` and `resume_`.
  kiru::testing::TempDir dir_;
  commands::testing::TestHost host_;
  std::shared_ptr<db::ResumeDb> resume_;
  std::shared_ptr<ListenContextStore> store_ = std::make_shared<ListenContextStore>();
  std::shared_ptr<RealtimeState> realtime_ = std::make_shared<RealtimeState>();
  std::vector<std::string> events_;
};

// What a stored context with no field set looks like. It differs from a plain null, which is the
// answer when nothing is stored at all.
const Json kAllNull = Json::parse(
    R"({"description":null,"language":null,"spokenLanguages":null,"mode":null,"keywords":null,)"
    R"("responseStyle":null,"vocabularyLevel":null,"responseLength":null,"screenContext":null})");

TEST_F(ListenContextTest, SetMergesFieldByFieldAndWritesAllNineKeysInOrder) {
  EXPECT_EQ(call("get_listen_context"), ok(nullptr));
  // The key "other" is unknown and is ignored without an error; it does not come back in the
  // answer below.
  EXPECT_EQ(call("set_listen_context", context_arg({{"mode", "interview"}, {"keywords", {"a", "b"}}, {"other", 1}})),
            ok(nullptr));
  EXPECT_EQ(call("set_listen_context", context_arg({{"description", ""}, {"keywords", nullptr}, {"mode", "meeting"}})),
            ok(nullptr));
  Json expected = kAllNull;
  // An empty string is a value and overwrites, unlike null. So after both calls description is "",
  // mode has gone from "interview" to "meeting", and keywords still holds the first call's list.
  expected["description"] = "";
  expected["mode"] = "meeting";
  expected["keywords"] = {"a", "b"};  // null reads as absent: kept
  EXPECT_EQ(call("get_listen_context"), ok(expected));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(record().generation, 0u);  // the session is not touched

  // Clearing goes back to the plain null of an empty store, not to nine null keys.
  EXPECT_EQ(call("clear_listen_context"), ok(nullptr));
  EXPECT_EQ(call("get_listen_context"), ok(nullptr));
}

// The whole argument is checked before anything is merged. In the last case the first keyword is
// valid and the second is a number, and still nothing is kept, as the null after the loop shows.
TEST_F(ListenContextTest, RefusesMalformedContexts) {
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "invalid args `context` for command `set_listen_context`: command set_listen_context missing "
                       "required key context"},
      {Json{{"context", "x"}}, "invalid args `context` for command `set_listen_context`: invalid type: string \"x\", "
                               "expected struct ListenContext"},
      {Json{{"context", {{"mode", 3}}}},
       "invalid args `context` for command `set_listen_context`: invalid type: integer `3`, expected a string"},
      {Json{{"context", {{"keywords", {"a", 1}}}}},
       "invalid args `context` for command `set_listen_context`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("set_listen_context", c.args), rejected(c.error)) << c.args.dump();
  EXPECT_EQ(call("get_listen_context"), ok(nullptr));
}

// An update does more than a set even with no session running: it writes the merged context and
// the answer budget into the record, raises the generation by one and announces the change.
TEST_F(ListenContextTest, UpdateWithoutSessionStoresAndAnnounces) {
  EXPECT_EQ(call("update_listen_context", context_arg(Json::object())), ok(nullptr));
  EXPECT_EQ(call("get_listen_context"), ok(kAllNull));  // an empty store takes the incoming context whole
  EXPECT_EQ(events_, std::vector<std::string>{"realtime:context-applied null"});
  const auto r = record();
  EXPECT_EQ(r.generation, 1u);
  EXPECT_EQ(r.max_output_tokens, 420u);
  EXPECT_EQ(Json::parse(r.context_json), kAllNull);
  EXPECT_TRUE(r.instructions.empty());  // only a connection gets instructions
}

TEST_F(ListenContextTest, ResponseLengthSetsTheAnswerBudget) {
  const std::pair<Json, std::uint32_t> cases[] = {
      {"long", 600}, {"short", 160}, {"balanced", 420}, {"", 420}, {nullptr, 420}};
  // "long" gives 600, "short" 160 and the rest 420. The store is cleared before each case because
  // null keeps the earlier value: without that, the last case would run with the "" of the one
  // before it and not with a missing length.
  for (const auto& [length, budget] : cases) {
    ASSERT_EQ(call("clear_listen_context"), ok(nullptr));
    ASSERT_EQ(call("update_listen_context", context_arg({{"responseLength", length}})), ok(nullptr));
    EXPECT_EQ(record().max_output_tokens, budget) << length.dump();
  }
}

// Follows one update from the store through the resume lookup to the instructions and the message
// in the queue, then checks which later commands send again and which do not.
TEST_F(ListenContextTest, UpdateDuringSessionResendsTheConfiguration) {
  add_resume("Ten years of C++");
  auto queue = run_session({"fr"});
  ASSERT_EQ(call("update_listen_context", context_arg({{"mode", "interview"}, {"description", "call"}})), ok(nullptr));
  const auto r = record();
  // The mode "interview" is what brings the resume in, under its own heading line. The row was
  // added before the update, because the documents are looked up while the command runs.
  ASSERT_EQ(r.document_context, std::optional<std::string>("User's CV/resume:\nTen years of C++"));
  ListenContext expected_context{.description = "call", .mode = "interview"};
  // The expected text comes from the same builder the tests in instructions_test.cpp check word by
  // word, so only the values passed to it are at stake here.
  EXPECT_EQ(r.instructions, build_listen_instructions(expected_context, r.document_context));
  // The language list comes from the session record, where run_session put "fr"; the context sent
  // above names no spoken languages.
  EXPECT_EQ(sent(*queue), std::vector<std::string>{build_session_update(r.instructions, {"fr"}).dump()});
  EXPECT_EQ(events_, std::vector<std::string>{"realtime:context-applied null"});

  // A mode without documents drops them again; an empty update re-sends.
  ASSERT_EQ(call("update_listen_context", context_arg({{"mode", "general"}})), ok(nullptr));
  EXPECT_EQ(record().document_context, std::nullopt);
  EXPECT_EQ(sent(*queue).size(), 1u);
  ASSERT_EQ(call("update_listen_context", context_arg(Json::object())), ok(nullptr));
  EXPECT_EQ(sent(*queue).size(), 1u);
  // Three updates, three generations. The empty one counts as well, although it changed no field.
  EXPECT_EQ(record().generation, 3u);

  // set and clear leave the session alone.
  ASSERT_EQ(call("set_listen_context", context_arg({{"description", "other"}})), ok(nullptr));
  ASSERT_EQ(call("clear_listen_context"), ok(nullptr));
  EXPECT_TRUE(sent(*queue).empty());
  EXPECT_EQ(record().generation, 3u);
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(ListenContextTest, AClosedConnectionDropsTheConfigurationButTheUpdateStands) {
  auto queue = run_session();
  // From here on the queue has no reader, as after a lost connection. Sending the configuration
  // then fails quietly: the command still answers ok, the budget changes to 600 and the event goes
  // out.
  queue->release_receiver();
  EXPECT_EQ(call("update_listen_context", context_arg({{"responseLength", "long"}})), ok(nullptr));
  EXPECT_EQ(record().max_output_tokens, 600u);
  EXPECT_EQ(events_, std::vector<std::string>{"realtime:context-applied null"});
}

// This command is the way to remove a language: in a merged context a null would keep the old one,
// while "auto" or "" here sets it back to null.
TEST_F(ListenContextTest, PreferredLanguageSwitchesTranslationOnAndOff) {
  auto queue = run_session();
  ASSERT_EQ(call("set_listen_context", context_arg({{"mode", "general"}, {"keywords", {"k"}}})), ok(nullptr));
  ASSERT_EQ(call("set_preferred_language", Json{{"language", "German"}}), ok(nullptr));
  EXPECT_EQ(Json::parse(call("get_listen_context").substr(3))["language"], "German");
  EXPECT_NE(record().instructions.find("Translation mode is enabled with target language: German."), std::string::npos);

  for (const char* none : {"auto", ""}) {
    // German is set again before each case, so that the removal is seen from a context that really
    // has a language.
    ASSERT_EQ(call("set_preferred_language", Json{{"language", "German"}}), ok(nullptr));
    ASSERT_EQ(call("set_preferred_language", Json{{"language", none}}), ok(nullptr));
    const Json stored = Json::parse(call("get_listen_context").substr(3));
    EXPECT_TRUE(stored["language"].is_null()) << none;
    EXPECT_EQ(stored["keywords"], Json({"k"})) << none;  // the other fields stay
    EXPECT_EQ(record().instructions.find("Translation mode"), std::string::npos) << none;
  }
  // One message from the first German, then two in each of the two rounds: 1 + 2 × 2 = 5. The
  // set_listen_context at the start sends none, and the events add up the same way.
  EXPECT_EQ(sent(*queue).size(), 5u);
  EXPECT_EQ(events_.size(), 5u);

  // With an empty store the language alone is stored.
  ASSERT_EQ(call("clear_listen_context"), ok(nullptr));
  ASSERT_EQ(call("set_preferred_language", Json{{"language", "auto"}}), ok(nullptr));
  EXPECT_EQ(call("get_listen_context"), ok(kAllNull));
}

TEST_F(ListenContextTest, SourcesReportTheSessionOrElseTheStore) {
  add_resume("CV");
  const auto sources = [&] { return Json::parse(call("get_listen_context_sources").substr(3)); };
  // The resume exists already, but with no stored context there is no mode to ask for it, so
  // documents is null too.
  EXPECT_EQ(sources(), Json::parse(R"({"isActive":false,"context":null,"documents":null})"));

  ASSERT_EQ(call("set_listen_context", context_arg({{"mode", "meeting"}})), ok(nullptr));
  auto s = sources();
  // "meeting" brings the resume in as "interview" does, while "general" leaves it out. Without a
  // session the documents are looked up anew for each question.
  EXPECT_EQ(s["documents"], "User's CV/resume:\nCV");
  EXPECT_EQ(s["context"]["mode"], "meeting");
  ASSERT_EQ(call("set_listen_context", context_arg({{"mode", "general"}})), ok(nullptr));
  EXPECT_TRUE(sources()["documents"].is_null());

  // A running session reports what it runs with, not the store.
  run_session();
  ListenContext started{.description = "started with"};
  (void)realtime_->session->with([&](SessionRecord& r) {
    // The record is given values the store does not have (its description is unset and its mode
    // "general"), so the answer shows which of the two was read.
    r.context_json = to_json(started).dump();
    r.document_context = "docs";
  });
  s = sources();
  EXPECT_EQ(s["isActive"], true);
  EXPECT_EQ(s["context"], to_json(started));
  EXPECT_EQ(s["documents"], "docs");
  ASSERT_EQ(call("update_listen_context", context_arg({{"description", "now"}})), ok(nullptr));
  s = sources();
  EXPECT_EQ(s["context"]["description"], "now");
  EXPECT_EQ(s["context"]["mode"], "general");  // the merged store context
  // The update merged "now" into the store's "general" context, and that mode takes no documents,
  // so the "docs" put in by hand are gone.
  EXPECT_TRUE(s["documents"].is_null());
  (void)realtime_->session->with([](SessionRecord& r) { r.context_json = "null"; });
  EXPECT_TRUE(sources()["context"].is_null());
}

// An exception thrown inside with() reaches the caller and leaves the lock poisoned: each later
// command that needs it is refused with the same text.
TEST_F(ListenContextTest, APoisonedLockAnswersTheLockText) {
  EXPECT_THROW((void)realtime_->session->with([](SessionRecord&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  // The store is merged first; the session and the event are not reached.
  EXPECT_EQ(call("update_listen_context", context_arg({{"mode", "x"}})), rejected(std::string(kPoisonedLock)));
  // The merge is not undone when the session step fails. The caller gets a rejection although the
  // store already holds the new mode.
  EXPECT_EQ(Json::parse(call("get_listen_context").substr(3))["mode"], "x");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(call("get_listen_context_sources"), rejected(std::string(kPoisonedLock)));

  EXPECT_THROW((void)store_->with([](std::optional<ListenContext>&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  // Clearing is refused as well, so it cannot be used to recover a poisoned store.
  for (const char* name : {"get_listen_context", "clear_listen_context"})
    EXPECT_EQ(call(name), rejected(std::string(kPoisonedLock))) << name;
  EXPECT_EQ(call("set_preferred_language", Json{{"language", "x"}}), rejected(std::string(kPoisonedLock)));
}

}  // namespace
}  // namespace kiru::realtime
