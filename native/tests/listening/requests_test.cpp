// The requests' JSON form as the listen window reads it, through the
// dispatcher, with and without a session.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "listening/requests.h"
#include "support/command_harness.h"

namespace kiru::realtime {
namespace {

using commands::testing::ok;
using commands::testing::rejected;
using Json = commands::Json;

// The answers are compared as whole strings, so key order, number format and the choice between
// null and a missing key are all part of what is checked.
TEST(ListenRequests, AreAnsweredInStoreOrderInTheirDeclaredForm) {
  commands::testing::TestHost host;
  auto state = std::make_shared<RealtimeState>();
  host.registry.manage(state);
  const auto call = [&](const char* name) { return host.call(commands::command_table(), name); };
  EXPECT_EQ(call("get_listen_requests"), ok(Json::array()));
  EXPECT_EQ(call("get_recent_transcript"), ok(Json::array()));

  (void)state->session->with([](SessionRecord& r) {
    r.request_store.requests.push_back(ListenRequest{.id = "a", .task_id = "a", .question = "Q", .answer = "A",
                                                     .suggestions = {{"L", "I"}},
                                                     .status = ListenRequestStatus::Answered,
                                                     .generation_id = "g", .generation_order = 2,
                                                     .translation_language = "German", .version = 5});
    // This request leaves most fields at their defaults, which the expected text then shows:
    // revision 1, version 1, priority 1.0, status available. Its answer_buffer must not appear in
    // the answer.
    r.request_store.requests.push_back(
        ListenRequest{.id = "b", .task_id = "b", .question = "F", .parent_id = "a", .answer_buffer = "hidden"});
    r.transcript_lines = {"one", "two"};
  });
  // An unset generation or language is written as null, while an unset parent leaves the key out:
  // "a" has no parentId and "b" has one.
  EXPECT_EQ(call("get_listen_requests"),
            "ok " R"([{"id":"a","taskId":"a","taskRevision":1,"question":"Q","answer":"A",)"
            R"("suggestions":[{"label":"L","instruction":"I"}],"status":"answered","generationId":"g",)"
            R"("generationOrder":2,"translationLanguage":"German","version":5,"priority":1.0},)"
            R"({"id":"b","taskId":"b","taskRevision":1,"question":"F","answer":"","suggestions":[],)"
            R"("status":"available","generationId":null,"generationOrder":0,"translationLanguage":null,)"
            R"("version":1,"priority":1.0,"parentId":"a"}])");
  EXPECT_EQ(call("get_recent_transcript"), ok(Json{"one", "two"}));

  // An exception thrown inside with() reaches the caller and also poisons the session, so both
  // commands are refused from then on. This has to come last, since the earlier checks need a
  // readable session.
  EXPECT_THROW((void)state->session->with([](SessionRecord&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  EXPECT_EQ(call("get_listen_requests"), rejected(std::string(kPoisonedLock)));
  EXPECT_EQ(call("get_recent_transcript"), rejected(std::string(kPoisonedLock)));
}

// The update event's payload is written straight to text: the same bytes as
// the record's document for every kind of field, and a host that takes
// values hears that document.
TEST(ListenRequests, TheUpdateEventCarriesTheDocumentsExactText) {
  // The text holds a NUL, so it is turned into a string by length. sizeof counts the closing
  // terminator too, hence the minus one where it is used.
  static constexpr char kMixed[] = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 nul \0 bel \x07 del \x7F";
  std::vector<ListenRequest> cases;
  cases.push_back(ListenRequest{.id = "a", .task_id = "a"});
  // The generation order is the largest 64-bit unsigned value, which a detour through a double or
  // a signed integer would change. The strings mix quotes, control characters and a byte that is
  // not valid UTF-8.
  cases.push_back(ListenRequest{.id = "b", .task_id = "b", .task_revision = 7, .question = "Why \"so\"?\n\tTab \\ end",
                                .answer = std::string(kMixed, sizeof kMixed - 1),
                                .suggestions = {{"L\x01", "I \xE4\xB8\xAD"}, {"", ""}, {"3", "three"}},
                                .status = ListenRequestStatus::Generating, .generation_id = "g\xFF",
                                .generation_order = 18446744073709551615ULL, .translation_language = "Deutsch",
                                .version = 42, .priority = 0.1, .parent_id = "a"});
  // The strings hold malformed UTF-8: an overlong form, a sequence cut short, a surrogate, a value
  // above U+10FFFF and a lone lead byte at the very end. Both writers must treat each of them
  // alike. The small priority checks exponent notation.
  cases.push_back(ListenRequest{.id = "c\xC0\xAF", .task_id = "c", .question = "cut \xE2\x82",
                                .answer = std::string(24'000, 'x') + "\xED\xA0\x80 \xF4\x90\x80\x80 \xC3",
                                .status = ListenRequestStatus::Incomplete, .priority = 2.5e-7});
  // A whole-number priority must keep the same decimal form in both writers.
  cases.push_back(ListenRequest{.id = "d", .task_id = "d", .status = ListenRequestStatus::Queued, .priority = 3.0});

  std::vector<std::string> texts;
  std::vector<Json> values;
  const auto unexpected_value = [](std::string_view, const Json&) { ADD_FAILURE() << "sent as a value"; };
  // This emitter has both handlers, so a payload arriving at the value handler means the direct
  // text route was not taken.
  const commands::EventEmitter text_host(unexpected_value, [&](std::string_view event, commands::EventText payload) {
    EXPECT_EQ(event, kRequestUpdatedEvent);
    texts.push_back(std::move(payload.json));
  });
  // Built from a value handler alone, this emitter must be given a parsed document in place of
  // text.
  const commands::EventEmitter value_host = [&](std::string_view event, const Json& payload) {
    EXPECT_EQ(event, kRequestUpdatedEvent);
    values.push_back(payload);
  };
  for (const auto& request : cases) {
    // The expected text is derived from request_json, so the test proves that the routes agree,
    // not what the form is; the test above pins that down.
    const std::string expected = commands::answer_text(request_json(request));
    EXPECT_EQ(request_text(request), expected) << request.id;
    texts.clear();
    values.clear();
    emit_request_updated(text_host, request);
    emit_request_updated(value_host, request);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], expected);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(commands::answer_text(values[0]), expected);
  }
}

}  // namespace
}  // namespace kiru::realtime
