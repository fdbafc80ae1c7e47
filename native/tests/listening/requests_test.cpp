// The requests' JSON form as the listen window reads it, through the
// dispatcher, with and without a session.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/command_table.h"
#include "listening/requests.h"
#include "support/command_harness.h"

namespace kiru::realtime {
namespace {

using commands::testing::ok;
using commands::testing::rejected;
using Json = commands::Json;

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
    r.request_store.requests.push_back(
        ListenRequest{.id = "b", .task_id = "b", .question = "F", .parent_id = "a", .answer_buffer = "hidden"});
    r.transcript_lines = {"one", "two"};
  });
  EXPECT_EQ(call("get_listen_requests"),
            "ok " R"([{"id":"a","taskId":"a","taskRevision":1,"question":"Q","answer":"A",)"
            R"("suggestions":[{"label":"L","instruction":"I"}],"status":"answered","generationId":"g",)"
            R"("generationOrder":2,"translationLanguage":"German","version":5,"priority":1.0},)"
            R"({"id":"b","taskId":"b","taskRevision":1,"question":"F","answer":"","suggestions":[],)"
            R"("status":"available","generationId":null,"generationOrder":0,"translationLanguage":null,)"
            R"("version":1,"priority":1.0,"parentId":"a"}])");
  EXPECT_EQ(call("get_recent_transcript"), ok(Json{"one", "two"}));

  EXPECT_THROW((void)state->session->with([](SessionRecord&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  EXPECT_EQ(call("get_listen_requests"), rejected(std::string(kPoisonedLock)));
  EXPECT_EQ(call("get_recent_transcript"), rejected(std::string(kPoisonedLock)));
}

}  // namespace
}  // namespace kiru::realtime
