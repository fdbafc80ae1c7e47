// The conversation commands through the dispatcher, on a real
// "conversations.db" in a temporary folder.

#include <atomic>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace kiru::library::testing {
namespace {

using commands::testing::ok;
using commands::testing::rejected;

// Built on the first call and shared afterwards. Initialising a local static is thread-safe, which
// matters for the test that uses the table from eight threads.
const auto& table() {
  static const auto kTable = commands::make_table_from(conversations::conversations_commands());
  return kTable;
}

// With null tokens the key is left out altogether, so callers test a missing tokensUsed, not an
// explicit null.
Json message(std::string content, std::int64_t timestamp, Json tokens = nullptr) {
  Json m{{"role", "user"}, {"content", std::move(content)}, {"type", "text"}, {"timestamp", timestamp}};
  if (!tokens.is_null()) m["tokensUsed"] = tokens;
  return m;
}

// Milliseconds since 1970, the unit of the updatedAt values that the cleanup tests write.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The listing goes out written straight to text: the same bytes as the dump
// of the conversations' documents, for records with and without their
// optional fields, invalid UTF-8 from another tool included.
TEST(ConversationText, WrittenConversationsAreTheDumpOfTheirDocuments) {
  // Sets each optional field of the conversation. The quotes in the note list and the tags have to
  // be escaped again when they go out as JSON strings.
  conversations::Conversation full{"c1", "Caf\xC3\xA9 \xF0\x9F\x98\x80", "chat", 1, 2, 30,
                                   R"(["n1","n2"])", "work,\"q\"", true, {}};
  // A newline, a tab and the control character 0x01 each need an escape in JSON.
  full.messages.push_back({"m1", "c1", "user", "line\nbreak\t\x01", "text", 5, 12, "a.wav", "b.png", "model-x"});
  // E2 82 begins a three-byte character that is cut short, and FF cannot occur in UTF-8 at all.
  // Both writers must treat such bytes alike.
  full.messages.push_back({"m2", "c1", "assistant", "\xE2\x82 cut \xFF", "text", 6, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt});
  // C0 AF is an overlong form of '/', which is invalid UTF-8. The literal is split before B
  // because B is a hex digit and would otherwise join the escape.
  conversations::Conversation bare{"c2", "A\xC0\xAF" "B", "ask", -1, 0, 0, std::nullopt, std::nullopt, false, {}};

  for (const auto& conversation : {full, bare}) {
    JsonTextWriter out;
    conversations::write_json(out, conversation);
    // Compares text, not parsed JSON, so key order, escapes and the handling of bad bytes all have
    // to agree between the two paths.
    EXPECT_EQ(std::move(out).take(), commands::answer_text(conversations::to_json(conversation))) << conversation.id;
  }
}

// Commands answer with text: "ok " followed by JSON, or a rejection. The helpers send calls
// through the dispatcher, while set_updated_at and the counts go straight to the database, so
// tests can arrange and check rows without sending events.
class ConversationsTest : public LibraryFixture {
 protected:
  // Returns the raw answer, for tests that expect a rejection or compare the exact text.
  std::string call(const std::string& name, Json args = Json::object()) { return host_.call(table(), name, args); }
  // The answer of a call that must succeed.
  Json value(const std::string& name, Json args = Json::object()) {
    const std::string answer = call(name, std::move(args));
    // rfind with start position 0 matches only at the beginning, so this asks whether the answer
    // starts with "ok ".
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << name << ": " << answer;
    // A rejection is not JSON. Returning null here reports the failure above without a parse error
    // on top of it.
    if (answer.rfind("ok ", 0) != 0) return nullptr;
    return Json::parse(answer.substr(3));
  }
  // Leaves initialMessage out when none is given. Each creation also sends an event, so tests that
  // count events empty the queue with events_.take() afterwards.
  std::string create(const std::string& title, const std::string& type = "ask", Json initial = nullptr) {
    Json args{{"title", title}, {"conversationType", type}};
    if (!initial.is_null()) args["initialMessage"] = initial;
    return value("create_conversation", args).value("id", "");
  }
  // Sets the age directly, so tests of order and cleanup do not depend on how fast the rows were
  // created.
  void set_updated_at(const std::string& id, std::int64_t at) {
    sql(*conversations_db(), "UPDATE conversations SET updatedAt = ?1 WHERE id = ?2", at, id);
  }
  std::int64_t conversations() { return count(*conversations_db(), "SELECT COUNT(*) FROM conversations"); }
  std::int64_t messages() { return count(*conversations_db(), "SELECT COUNT(*) FROM conversation_messages"); }
  // Titles in the order the command returned them, so an expected vector checks the filter and the
  // sorting at once.
  std::vector<std::string> listed(Json args = Json::object()) {
    std::vector<std::string> titles;
    for (const auto& c : value("get_conversations", std::move(args))) titles.push_back(c["title"]);
    return titles;
  }
};

TEST_F(ConversationsTest, CreateAnswersTheWholeRecordInOrderAndAnnouncesIt) {
  // The key "unknown" is not part of a message: it must be ignored without an error and must not
  // come back in the answer.
  const Json answer = value("create_conversation", {{"title", " Trip "},
                                                    {"conversationType", "ask"},
                                                    {"initialMessage", {{"role", "user"},
                                                                        {"content", "Hello"},
                                                                        {"type", "text"},
                                                                        {"timestamp", 42},
                                                                        {"tokensUsed", 5},
                                                                        {"model", "m1"},
                                                                        {"unknown", true}}}});
  // Collected in the order they were written, because the order of the keys is checked as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& [key, _] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "type", "createdAt", "updatedAt", "totalTokens", "noteIds",
                                            "tags", "pinned", "messages"}));
  // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(answer["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The title is stored as typed, spaces included.
  EXPECT_EQ(answer["title"], " Trip ");
  // The total starts from the first message's tokensUsed.
  EXPECT_EQ(answer["totalTokens"], 5);
  EXPECT_TRUE(answer["noteIds"].is_null() && answer["tags"].is_null());
  EXPECT_EQ(answer["pinned"], false);
  EXPECT_GE(answer["updatedAt"].get<std::int64_t>(), answer["createdAt"].get<std::int64_t>());
  ASSERT_EQ(answer["messages"].size(), 1u);
  const Json& m = answer["messages"][0];
  keys.clear();
  for (const auto& [key, _] : m.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "conversationId", "role", "content", "type", "timestamp",
                                            "tokensUsed", "audioUrl", "imageUrl", "model"}));
  EXPECT_EQ(m["conversationId"], answer["id"]);
  EXPECT_EQ(m["timestamp"], 42);
  EXPECT_EQ(m["model"], "m1");
  EXPECT_TRUE(m["audioUrl"].is_null());

  // Exactly one event, carrying the same full record as the answer. take() also empties the queue,
  // so the check after the next call sees just what that call sent.
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:created", answer}}));
  // Read back from the database, the record must equal what creation answered.
  EXPECT_EQ(value("get_conversation", {{"id", answer["id"]}}), answer);
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(ConversationsTest, ListsPinnedFirstThenNewestAndFiltersByExactType) {
  const auto a = create("a"), b = create("b", "listen"), c = create("c"), d = create("d", "listen");
  set_updated_at(a, 100);
  set_updated_at(b, 300);
  set_updated_at(c, 200);
  set_updated_at(d, 50);
  // d has the lowest updatedAt, so it can come first only because it is pinned.
  sql(*conversations_db(), "UPDATE conversations SET pinned = 1 WHERE id = ?1", d);

  // After the pinned d the rest follow by updatedAt: b at 300, c at 200, a at 100.
  EXPECT_EQ(listed(), (std::vector<std::string>{"d", "b", "c", "a"}));
  // An explicit null means no filter, the same as leaving the argument out.
  EXPECT_EQ(listed({{"conversationType", nullptr}}), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(listed({{"conversationType", "listen"}}), (std::vector<std::string>{"d", "b"}));
  // An empty string is a filter like any other and matches no type; it does not mean "all".
  EXPECT_EQ(listed({{"conversationType", ""}}), std::vector<std::string>{});
  EXPECT_EQ(listed({{"conversationType", "Ask"}}), std::vector<std::string>{});
}

TEST_F(ConversationsTest, AddMessageKeepsMessagesOldestFirstAndCountsTokens) {
  const auto id = create("t");
  events_.take();
  // Starting from 1 makes the new updatedAt visible without waiting for the clock to move.
  set_updated_at(id, 1);

  // Timestamps arrive as 30, 10, 20, so the order checked at the end can come only from sorting by
  // timestamp, not from insertion.
  const Json stored = value("add_message", {{"conversationId", id}, {"message", message("third", 30)}});
  EXPECT_EQ(stored["conversationId"], id);
  EXPECT_EQ(stored["content"], "third");
  EXPECT_TRUE(stored["tokensUsed"].is_null());
  // An update is announced with the id alone, unlike a creation, which carries the whole record.
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:updated", {{"conversationId", id}}}}));
  Json conversation = value("get_conversation", {{"id", id}});
  EXPECT_EQ(conversation["totalTokens"], 0);  // null tokens add nothing
  EXPECT_GT(conversation["updatedAt"].get<std::int64_t>(), 1);

  value("add_message", {{"conversationId", id}, {"message", message("first", 10, 7)}});
  value("add_message", {{"conversationId", id}, {"message", message("second", 20, 4)}});
  conversation = value("get_conversation", {{"id", id}});
  // 7 + 4 from the two later messages; the first one had no count.
  EXPECT_EQ(conversation["totalTokens"], 11);
  std::vector<std::string> order;
  for (const auto& m : conversation["messages"]) order.push_back(m["content"]);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  // The answer to add_message is the message exactly as it is read back later.
  EXPECT_EQ(conversation["messages"][2], stored);
}

TEST_F(ConversationsTest, PersistCreatesOnTheFirstMessageThenAppends) {
  // A null id asks for a new conversation, which is announced as a creation with its first message
  // already in it.
  const Json created = value("persist_conversation_message", {{"conversationId", nullptr},
                                                              {"title", "Ask"},
                                                              {"conversationType", "ask"},
                                                              {"message", message("q", 1)}});
  ASSERT_EQ(created["messages"].size(), 1u);
  EXPECT_EQ(created["messages"][0]["content"], "q");
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:created", created}}));

  const std::string id = created["id"];
  // For an existing conversation the title and type in the call are ignored; the checks below
  // expect "Ask" and "ask" to remain.
  const Json appended = value("persist_conversation_message", {{"conversationId", id},
                                                               {"title", "ignored"},
                                                               {"conversationType", "listen"},
                                                               {"message", message("a", 2)}});
  EXPECT_EQ(appended["title"], "Ask");
  EXPECT_EQ(appended["type"], "ask");
  ASSERT_EQ(appended["messages"].size(), 2u);
  EXPECT_EQ(appended["messages"][1]["content"], "a");
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:updated", {{"conversationId", id}}}}));
}

TEST_F(ConversationsTest, UnknownConversationsFailOnTheForeignKeyAndStoreNothing) {
  // One stored conversation with one message, so the counts below would show both a stray row and
  // a wrongly removed one.
  create("kept", "ask", message("m", 1));
  events_.take();
  EXPECT_EQ(call("add_message", {{"conversationId", "nope"}, {"message", message("x", 1, 3)}}),
            rejected("FOREIGN KEY constraint failed"));
  // An unknown id is not taken as a request to create: no conversation "t" may appear.
  EXPECT_EQ(call("persist_conversation_message",
                 {{"conversationId", "nope"}, {"title", "t"}, {"conversationType", "ask"}, {"message", message("x", 1)}}),
            rejected("FOREIGN KEY constraint failed"));
  EXPECT_EQ(conversations(), 1);
  EXPECT_EQ(messages(), 1);
  EXPECT_TRUE(events_.take().empty());
  // The transactions were closed: the next write works.
  EXPECT_EQ(value("get_conversations").size(), 1u);
  // A transaction left open by either failure would get in the way of this write.
  create("next");
  EXPECT_EQ(conversations(), 2);
}

TEST_F(ConversationsTest, UnknownIdsAnswerNoRowsAndSendNothing) {
  // These four need an existing row and all give the same text. add_message fails on the foreign
  // key instead, and deleting an unknown id succeeds.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"get_conversation", {{"id", "x"}}},
           {"rename_conversation", {{"id", "x"}, {"newTitle", "n"}}},
           {"toggle_pin", {{"id", "x"}}},
           {"link_conversation_to_note", {{"conversationId", "x"}, {"noteId", "n"}}}}) {
    EXPECT_EQ(call(name, args), rejected("Query returned no rows")) << name;
  }
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(conversations(), 0);
}

TEST_F(ConversationsTest, MalformedMessagesAreRefusedBeforeTheCommandRuns) {
  // The conversation exists, so the malformed message is the only reason left for a refusal.
  const auto id = create("t");
  Json no_role = message("x", 1);
  no_role.erase("role");
  EXPECT_EQ(call("add_message", {{"conversationId", id}, {"message", no_role}}),
            rejected("invalid args `message` for command `add_message`: missing field `role`"));
  Json fractional = message("x", 1);
  // A fractional timestamp is refused, not rounded to 1 or 2.
  fractional["timestamp"] = 1.5;
  EXPECT_EQ(call("add_message", {{"conversationId", id}, {"message", fractional}}),
            rejected("invalid args `message` for command `add_message`: invalid type: floating point `1.5`, expected "
                     "i64"));
  EXPECT_EQ(messages(), 0);
}

TEST_F(ConversationsTest, RenameTogglePinAndDelete) {
  const auto id = create("old", "ask", message("m", 1));
  set_updated_at(id, 5);
  events_.take();

  // Spaces are kept here too, as at creation.
  const Json renamed = value("rename_conversation", {{"id", id}, {"newTitle", "  new  "}});
  EXPECT_EQ(renamed["title"], "  new  ");
  EXPECT_GT(renamed["updatedAt"].get<std::int64_t>(), 5);
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:updated", {{"conversationId", id}}}}));

  const Json pinned = value("toggle_pin", {{"id", id}});
  EXPECT_EQ(pinned["pinned"], true);
  const Json unpinned = value("toggle_pin", {{"id", id}});
  // The whole record is compared, so pinning and unpinning must leave updatedAt alone. Otherwise a
  // toggle would move the conversation up the list.
  EXPECT_EQ(unpinned, renamed);  // back as it was, updatedAt untouched
  EXPECT_EQ(events_.take().size(), 2u);

  EXPECT_EQ(call("delete_conversation", {{"id", id}}), ok(nullptr));
  EXPECT_EQ(conversations(), 0);
  EXPECT_EQ(messages(), 0);  // by cascade
  // Deleting an id that does not exist still answers ok, and the events below show that it is
  // announced as well.
  EXPECT_EQ(call("delete_conversation", {{"id", "unknown"}}), ok(nullptr));
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:deleted", {{"id", id}}},
                                                  {"conversations:deleted", {{"id", "unknown"}}}}));
}

TEST_F(ConversationsTest, LinkingNotesAppendsOnceAndRepairsUnreadableLists) {
  const auto id = create("t");
  set_updated_at(id, 5);
  events_.take();
  // noteIds is a string holding JSON text, not a JSON array, so the exact characters are compared.
  EXPECT_EQ(value("link_conversation_to_note", {{"conversationId", id}, {"noteId", "n1"}})["noteIds"], R"(["n1"])");
  // The quote has to be escaped inside the list, while é is written as it is.
  EXPECT_EQ(value("link_conversation_to_note", {{"conversationId", id}, {"noteId", "q\"é"}})["noteIds"],
            R"(["n1","q\"é"])");
  set_updated_at(id, 5);
  // n1 is already in the list: the list stays the same, but updatedAt still moves on from 5.
  const Json again = value("link_conversation_to_note", {{"conversationId", id}, {"noteId", "n1"}});
  EXPECT_EQ(again["noteIds"], R"(["n1","q\"é"])");
  EXPECT_GT(again["updatedAt"].get<std::int64_t>(), 5);
  // One event for each call, the repeated link included.
  EXPECT_EQ(events_.take().size(), 3u);

  // Not JSON, an array of numbers, an object, an array with text after it, and a bare string. None
  // of them is a list of strings, so each is replaced by a new list holding just the linked note.
  for (const char* stored : {"not json", "[1,2]", "{\"a\":1}", "[\"a\"] x", "\"a\""}) {
    sql(*conversations_db(), "UPDATE conversations SET noteIds = ?1 WHERE id = ?2", stored, id);
    EXPECT_EQ(value("link_conversation_to_note", {{"conversationId", id}, {"noteId", "n"}})["noteIds"], R"(["n"])")
        << stored;
  }
  // White space around a valid list is accepted; the entry is kept and the result is written back
  // without the spaces.
  sql(*conversations_db(), "UPDATE conversations SET noteIds = ?1 WHERE id = ?2", " \n[\"a\"]\t ", id);
  EXPECT_EQ(value("link_conversation_to_note", {{"conversationId", id}, {"noteId", "b"}})["noteIds"], R"(["a","b"])");
}

TEST_F(ConversationsTest, CreationBeyondTheCapRemovesTheOldestUnpinnedWithItsMessages) {
  std::vector<std::string> ids;
  // Fills the cap of 100 exactly, with one message each and updatedAt from 1,000 to 1,099, so
  // nothing is removed yet.
  for (int i = 0; i < 100; ++i) {
    ids.push_back(create("c" + std::to_string(i), "ask", message("m", i)));
    set_updated_at(ids.back(), 1'000 + i);
  }
  set_updated_at(ids[0], 2'000);  // recently used: the oldest is now c1
  // Pinned and given the lowest updatedAt of all, c2 would be the first to go if pins were not
  // respected.
  sql(*conversations_db(), "UPDATE conversations SET pinned = 1, updatedAt = 1 WHERE id = ?1", ids[2]);

  // The 101st conversation. c1, at 1,001, is the oldest unpinned one and has to make room.
  const Json created = value("create_conversation",
                             {{"title", "new"}, {"conversationType", "ask"}, {"initialMessage", message("hi", 1)}});
  EXPECT_EQ(created["messages"].size(), 1u);
  EXPECT_EQ(conversations(), 100);
  // 100 messages, plus the new one, minus the one that went with c1.
  EXPECT_EQ(messages(), 100);
  EXPECT_EQ(call("get_conversation", {{"id", ids[1]}}), rejected("Query returned no rows"));
  EXPECT_EQ(count(*conversations_db(), "SELECT COUNT(*) FROM conversation_messages WHERE conversationId = '" +
                                           ids[1] + "'"),
            0);
  EXPECT_TRUE(call("get_conversation", {{"id", ids[2]}}).starts_with("ok "));  // pinned, though older
}

// With the whole cap pinned, the new conversation is the only candidate the
// cap could take; it keeps it, so the user's first message is never lost.
TEST_F(ConversationsTest, AFullyPinnedCapNeverSwallowsTheNewConversation) {
  for (int i = 0; i < 100; ++i) create("p" + std::to_string(i));
  sql(*conversations_db(), "UPDATE conversations SET pinned = 1");
  events_.take();

  const Json first = value("persist_conversation_message", {{"conversationId", nullptr},
                                                            {"title", "Ask"},
                                                            {"conversationType", "ask"},
                                                            {"message", message("my first question", 1)}});
  ASSERT_EQ(first["messages"].size(), 1u);
  EXPECT_EQ(first["messages"][0]["content"], "my first question");
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:created", first}}));
  // One above the cap: the pinned conversations may not be removed, and neither may the one just
  // created.
  EXPECT_EQ(conversations(), 101);

  // The next creation removes the earlier unpinned one, never itself.
  const std::string second = create("second");
  EXPECT_FALSE(second.empty());
  EXPECT_EQ(conversations(), 101);
  EXPECT_EQ(call("get_conversation", {{"id", first["id"]}}), rejected("Query returned no rows"));
  EXPECT_TRUE(call("get_conversation", {{"id", second}}).starts_with("ok "));
}

TEST_F(ConversationsTest, CleanupRemovesUnpinnedConversationsOlderThanTheCutoff) {
  const std::int64_t day = unix_time::kMillisecondsPerDay;
  const std::int64_t now = now_ms();
  const auto old = create("old", "ask", message("m", 1)), recent = create("recent"), pinned = create("pinned");
  // 91 and 89 days lie on either side of the 90-day cutoff, far enough from it that the running
  // time of the test makes no difference.
  set_updated_at(old, now - 91 * day);
  set_updated_at(recent, now - 89 * day);
  set_updated_at(pinned, now - 400 * day);
  sql(*conversations_db(), "UPDATE conversations SET pinned = 1 WHERE id = ?1", pinned);
  events_.take();

  // Answers the number removed. The pinned conversation, 400 days old, is not counted.
  EXPECT_EQ(call("cleanup_old_conversations", {{"olderThanDays", 90}}), ok(1));
  EXPECT_EQ(listed(), (std::vector<std::string>{"pinned", "recent"}));
  // The single message belonged to the removed conversation.
  EXPECT_EQ(messages(), 0);
  // A run that finds nothing is still announced, with a count of 0.
  EXPECT_EQ(call("cleanup_old_conversations", {{"olderThanDays", 90}}), ok(0));
  EXPECT_EQ(events_.take(), (std::vector<Emitted>{{"conversations:cleanup", {{"count", 1}}},
                                                  {"conversations:cleanup", {{"count", 0}}}}));
}

TEST_F(ConversationsTest, CleanupCutoffIsStrictAndSaturates) {
  const auto at = create("at"), before = create("before");
  // With the clock fixed at day 10 and 7 days to keep, the cutoff is day 3. "at" lies exactly on
  // it and stays; "before" is one millisecond older and goes.
  const std::int64_t now = 10 * unix_time::kMillisecondsPerDay;
  set_updated_at(at, now - 7 * unix_time::kMillisecondsPerDay);
  set_updated_at(before, now - 7 * unix_time::kMillisecondsPerDay - 1);
  const auto clock = std::chrono::system_clock::time_point(std::chrono::milliseconds(now));
  // Called directly and not through the dispatcher, because the test has to supply the clock.
  auto removed = conversations::cleanup_old_conversations(*conversations_db(), nullptr, 7, clock);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(listed(), std::vector<std::string>{"at"});
  // Day counts too large to represent delete nothing (or everything), never wrap.
  EXPECT_EQ(call("cleanup_old_conversations", {{"olderThanDays", INT64_MAX}}), ok(0));
  // INT64_MIN puts the cutoff as far ahead as it can go, so the remaining "at" is removed.
  EXPECT_EQ(call("cleanup_old_conversations", {{"olderThanDays", INT64_MIN}}), ok(1));

  // A clock before 1970 is refused with an error; no cutoff is computed from a negative time.
  const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::milliseconds(-1));
  auto refused = conversations::cleanup_old_conversations(*conversations_db(), nullptr, 7, before_1970);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "second time provided was later than self");
}

TEST_F(ConversationsTest, APoisonedLockAnswersTheLockText) {
  create("t");
  events_.take();
  // The exception reaches the caller and also marks the lock as poisoned, because work stopped
  // partway while the connection was held.
  EXPECT_THROW(conversations_db()->with([](db::sqlite::Connection&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // After that, reads are refused as well as writes, with the same text.
  EXPECT_EQ(call("get_conversations"), rejected("poisoned lock: another task failed inside"));
  EXPECT_EQ(call("create_conversation", {{"title", "x"}, {"conversationType", "ask"}}),
            rejected("poisoned lock: another task failed inside"));
  // The refused creation must not announce anything.
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(ConversationsTest, EightWindowsWritingAtOnceAreSerialised) {
  // 8 x 12 = 96 conversations, just under the cap of 100. Larger numbers would let the cap remove
  // rows and break the counts below.
  constexpr int kThreads = 8, kEach = 12;
  std::atomic<int> failures{0};
  // One slot per thread, each written by its own thread alone, so the strings need no lock; the
  // shared counter is atomic.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        commands::testing::Answer created;
        // conversationId is left out here, which creates a conversation just as the explicit null
        // does in the other tests.
        commands::route(table(), host_.host(),
                        kiru::commands::Invocation{"persist_conversation_message",
                                          Json{{"title", "t"}, {"conversationType", "ask"}, {"message", message("q", i)}},
                                          "main"},
                        created.responder());
        if (!created.text().starts_with("ok ")) {
          ++failures;
          errors[t] = created.text();
          // Without a created conversation there is no id to add the second message to.
          continue;
        }
        const std::string id = Json::parse(created.text().substr(3))["id"];
        commands::testing::Answer added;
        commands::route(table(), host_.host(),
                        kiru::commands::Invocation{"add_message", Json{{"conversationId", id}, {"message", message("a", i + 1)}},
                                          "main"},
                        added.responder());
        if (!added.text().starts_with("ok ")) {
          ++failures;
          errors[t] = added.text();
        }
      }
    });
  }
  // The error strings and the counts may be read only after all the threads have ended.
  for (auto& thread : threads) thread.join();
  // The lambda runs only when the check fails and then lists the last error of each thread.
  EXPECT_EQ(failures.load(), 0) << [&] {
    std::string all;
    for (const auto& e : errors) all += e + "\n";
    return all;
  }();
  EXPECT_EQ(conversations(), 96);
  EXPECT_EQ(messages(), 2 * 96);
  // Each round sends two events, one for the creation and one for the added message.
  EXPECT_EQ(events_.take().size(), 2u * 96);
}

}  // namespace
}  // namespace kiru::library::testing
