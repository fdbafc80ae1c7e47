// The events waiting for one page: one delivery at a time, what comes
// meanwhile goes out with the next one in the order emitted, streamed pieces
// merged only with the pieces next to them (never across an end), and a page
// that never answers holds a stream as its text, not as one entry per piece.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/invocation.h"
#include "core/json.h"
#include "shell/page_events.h"

namespace kiru::shell {
namespace {

// The rules used below. kKeep leaves each event as it is, JoinText appends text payloads,
// JoinField appends the text of payloads that agree in the named fields, and Latest replaces the
// earlier payload of the same subject. The names in the second member are the payload fields that
// make up the subject.
const CoalescingRule kKeep{};
const CoalescingRule kText{Coalescing::JoinText, {}};
const CoalescingRule kLine{Coalescing::JoinField, {"itemId", "contentIndex"}};
const CoalescingRule kRequest{Coalescing::Latest, {"id"}};
const CoalescingRule kAnswer{Coalescing::Latest, {"question"}};

struct Piece {
  std::string event;
  // Points at one of the constants above, so it stays valid however often a case is copied.
  const CoalescingRule* rule;
  Json payload;
  std::optional<std::string> target = std::nullopt;
};

// What a delivery's script hands the page: its list of messages.
Json messages_of(const std::string& script) {
  // The page's function gets one JSON string literal whose content is again JSON, the list of
  // messages. The first parse undoes the literal and the second reads the list. The 1 taken off
  // the length is the closing parenthesis.
  const std::string open = "window.__KIRU_IPC_DISPATCH__&&window.__KIRU_IPC_DISPATCH__(";
  EXPECT_TRUE(script.starts_with(open)) << script;
  EXPECT_TRUE(script.ends_with(")")) << script;
  const Json text = Json::parse(script.substr(open.size(), script.size() - open.size() - 1));
  return Json::parse(text.get<std::string>());
}

Json message(std::string_view event, Json payload, std::optional<std::string> target = std::nullopt) {
  // An event without a target carries null, not a missing key, so the comparison with a delivered
  // message stays exact.
  return Json{{"event", event}, {"payload", std::move(payload)}, {"target", target ? Json(*target) : Json()}};
}

// The queue takes payloads as JSON text, so the text a goes in with its quotes. The answer of
// queue.add, whether a delivery must be started, is dropped here because these tests call take
// themselves.
void add(PageEventQueue& queue, const Piece& piece) {
  queue.add(piece.event, *piece.rule, commands::answer_text(piece.payload), piece.target);
}

// Everything the queue gives, delivery after delivery, until it is idle.
Json drain(PageEventQueue& queue) {
  // Starts as an empty list, so that a queue with nothing waiting gives [] and not null.
  Json all = Json::array();
  // Each take also tells the queue that the delivery before it has returned. The call that finds
  // nothing ends the loop and leaves the queue idle.
  while (auto script = queue.take())
    for (auto& m : messages_of(*script)) all.push_back(m);
  return all;
}

void listen_to(PageEventQueue& queue, std::initializer_list<std::string_view> events) {
  // Without this the queue would drop the events instead of holding them.
  for (auto e : events) queue.listen(e);
}

Json request(std::string id, std::string answer) { return Json{{"id", id}, {"answer", answer}, {"status", "generating"}}; }
Json chunk(std::string accumulated, std::string question = "q") {
  return Json{{"accumulated", accumulated}, {"question", question}};
}
// The order field differs from piece to piece, which shows whose other fields a merged line ends
// up with.
Json line(std::string item, int index, std::string text, int order) {
  return Json{{"text", text}, {"isFinal", false}, {"itemId", item}, {"contentIndex", index}, {"order", order}};
}

// The contract between add and take: add answers true only when it finds the queue idle, and that
// caller must then start a delivery. Until a take finds nothing, further adds answer false and
// their events wait. A caller that ignored a true would leave the page without events, since no
// later add asks for a delivery again.
TEST(PageEventQueue, RunsOneDeliveryAtATimeAndTheRestWaitsForTheNext) {
  PageEventQueue queue;
  EXPECT_FALSE(queue.add("e", kKeep, "1", std::nullopt)) << "a page that does not listen gets nothing";
  EXPECT_EQ(queue.waiting_events(), 0u);

  // Listening does not bring back what was dropped before it: the first delivery holds exactly the
  // two events added from here on.
  queue.listen("e");
  EXPECT_TRUE(queue.add("e", kKeep, "1", std::nullopt)) << "idle: the caller starts a delivery";
  EXPECT_FALSE(queue.add("e", kKeep, "2", std::nullopt)) << "one is about to run";
  auto first = queue.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(messages_of(*first), Json::array({message("e", 1), message("e", 2)}));
  EXPECT_FALSE(queue.add("e", kKeep, "3", std::nullopt)) << "one is running";
  EXPECT_FALSE(queue.add("e", kKeep, "4", std::nullopt));
  auto second = queue.take();  // the first one returned
  ASSERT_TRUE(second);
  EXPECT_EQ(messages_of(*second), Json::array({message("e", 3), message("e", 4)}));
  EXPECT_FALSE(queue.take()) << "nothing waits: idle again";
  EXPECT_TRUE(queue.add("e", kKeep, "5", std::nullopt));

  // Counted listeners: the last unlisten ends it; a new document ends all.
  queue.listen("e");
  // The event was listened to twice, so one unlisten leaves one listener.
  queue.unlisten("e");
  EXPECT_TRUE(queue.listens("e"));
  // Drops the listeners and the waiting event 5 together. The take below finds nothing, although
  // the last add had asked for a delivery.
  queue.reset();
  EXPECT_FALSE(queue.listens("e"));
  EXPECT_EQ(queue.waiting_events(), 0u) << "what waited was for the old document";
  EXPECT_FALSE(queue.take());
}

struct MergeCase {
  const char* name;
  std::vector<Piece> pieces;
  Json delivered;
};

// A piece may pass over waiting events that can merge themselves, but not over one that is kept as
// emitted. The merged event takes the place of its latest piece: a for main, b for ask, c for main
// gives b and then ac. This keeps the latest value from appearing earlier than it was emitted.
TEST(PageEventQueue, MergesPiecesOnlyWithThePiecesNextToThem) {
  // In the transcript case, Hel with order 1 and lo with order 3 share item-1 and index 0, so they
  // become Hello with order 3, placed after item-2. The last piece has the same subject but no
  // text to join, so it stays an event of its own.
  const std::vector<MergeCase> cases = {
      {"text pieces join, escapes and multi-byte characters included",
       {{"chunk", &kText, "a"}, {"chunk", &kText, "\"\\"}, {"chunk", &kText, "\n\u00e9\U0001F600"}, {"chunk", &kText, "\x01z"}},
       Json::array({message("chunk", "a\"\\\n\u00e9\U0001F600\x01z")})},
      {"never across an end, which stays where it was emitted",
       {{"chunk", &kText, "a"}, {"chunk", &kText, "b"}, {"end", &kKeep, Json{{"success", true}}}, {"chunk", &kText, "c"}},
       Json::array({message("chunk", "ab"), message("end", Json{{"success", true}}), message("chunk", "c")})},
      {"never across another event kept as emitted",
       {{"chunk", &kText, "a"}, {"other", &kKeep, 1}, {"chunk", &kText, "b"}, {"other", &kKeep, 2}, {"chunk", &kText, "c"}},
       Json::array({message("chunk", "a"), message("other", 1), message("chunk", "b"), message("other", 2), message("chunk", "c")})},
      {"pieces for other windows stay apart",
       {{"chunk", &kText, "a", "main"}, {"chunk", &kText, "b", "ask"}, {"chunk", &kText, "c", "main"}},
       Json::array({message("chunk", "b", "ask"), message("chunk", "ac", "main")})},
      {"a payload that is not text is kept",
       {{"chunk", &kText, "a"}, {"chunk", &kText, nullptr}, {"chunk", &kText, "b"}},
       Json::array({message("chunk", "a"), message("chunk", nullptr), message("chunk", "b")})},
      {"a state keeps its latest value per subject, where that value was emitted",
       {{"updated", &kRequest, request("r1", "a")},
        {"updated", &kRequest, request("r2", "x")},
        {"updated", &kRequest, request("r1", "ab")}},
       Json::array({message("updated", request("r2", "x")), message("updated", request("r1", "ab"))})},
      {"a state without its subject is kept",
       {{"updated", &kRequest, Json{{"answer", "a"}}}, {"updated", &kRequest, Json{{"answer", "ab"}}}},
       Json::array({message("updated", Json{{"answer", "a"}}), message("updated", Json{{"answer", "ab"}})})},
      {"a subject that is not a plain value is kept",
       {{"updated", &kRequest, Json{{"id", Json::array({1})}}}, {"updated", &kRequest, Json{{"id", Json::array({1})}}}},
       Json::array({message("updated", Json{{"id", Json::array({1})}}), message("updated", Json{{"id", Json::array({1})}})})},
      {"a nested field of the subject's name is not the subject",
       {{"updated", &kRequest, Json{{"x", {{"id", "a"}}}, {"id", "r1"}, {"v", 1}}},
        {"updated", &kRequest, Json{{"x", {{"id", "b"}}}, {"id", "r1"}, {"v", 2}}},
        {"updated", &kRequest, Json{{"x", {{"id", "a"}}}, {"id", "r2"}, {"v", 3}}}},
       Json::array({message("updated", Json{{"x", {{"id", "b"}}}, {"id", "r1"}, {"v", 2}}),
                    message("updated", Json{{"x", {{"id", "a"}}}, {"id", "r2"}, {"v", 3}})})},
      {"an answer's stream: text, request and answer so far merge across each other, the end never",
       {{"delta", &kText, "a"}, {"updated", &kRequest, request("r1", "a")}, {"chunk", &kAnswer, chunk("a")},
        {"delta", &kText, "b"}, {"updated", &kRequest, request("r1", "ab")}, {"chunk", &kAnswer, chunk("ab")},
        {"end", &kKeep, Json{{"answer", "ab"}}},
        {"delta", &kText, "c"}, {"updated", &kRequest, request("r1", "abc")}, {"chunk", &kAnswer, chunk("c", "q2")},
        {"chunk", &kAnswer, chunk("cd", "q2")}, {"chunk", &kAnswer, chunk("other", "q3")}},
       Json::array({message("delta", "ab"), message("updated", request("r1", "ab")), message("chunk", chunk("ab")),
                    message("end", Json{{"answer", "ab"}}), message("delta", "c"), message("updated", request("r1", "abc")),
                    message("chunk", chunk("cd", "q2")), message("chunk", chunk("other", "q3"))})},
      {"a transcript line's pieces join their text and take the latest other fields, per line",
       {{"line", &kLine, line("item-1", 0, "Hel", 1)}, {"line", &kLine, line("item-2", 0, "So", 2)},
        {"line", &kLine, line("item-1", 0, "lo", 3)}, {"line", &kLine, line("item-1", 1, "!", 4)},
        {"line", &kLine, Json{{"itemId", "item-1"}, {"contentIndex", 0}}}},
       Json::array({message("line", line("item-2", 0, "So", 2)), message("line", line("item-1", 0, "Hello", 3)),
                    message("line", line("item-1", 1, "!", 4)),
                    message("line", Json{{"itemId", "item-1"}, {"contentIndex", 0}})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageEventQueue queue;
    listen_to(queue, {"chunk", "end", "other", "updated", "delta", "line"});
    // All pieces are added before the first take, so every one of them is still waiting when the
    // next arrives and only the rules decide what merges.
    for (const auto& piece : c.pieces) add(queue, piece);
    EXPECT_EQ(drain(queue), c.delivered);
  }
}

TEST(PageEventQueue, PiecesMergeOnlyWhileTheyWaitAndUpToTheMergedSize) {
  // With 4 bytes allowed, ab and cd fill one event exactly; ef would make it 6 and so starts the
  // next, where g still fits. The delivery size is large enough to play no part.
  PageEventQueue queue({.merged_text_bytes = 4, .delivery_bytes = 1 << 20});
  listen_to(queue, {"chunk"});
  for (auto piece : {"ab", "cd", "ef", "g"}) add(queue, {"chunk", &kText, piece});
  EXPECT_EQ(drain(queue), Json::array({message("chunk", "abcd"), message("chunk", "efg")}));

  // A piece after a delivery went out starts afresh.
  add(queue, {"chunk", &kText, "h"});
  // Takes h out of the queue. The i added next has nothing left to join, even though that delivery
  // has not yet returned.
  ASSERT_TRUE(queue.take());
  add(queue, {"chunk", &kText, "i"});
  EXPECT_EQ(drain(queue), Json::array({message("chunk", "i")}));
}

TEST(PageEventQueue, ABacklogGoesOutInDeliveriesOfBoundedSize) {
  // Each small event counts 13 bytes, 1 for its name and 12 for ten letters in quotes, so seven
  // make 91 and an eighth would pass 100. The long one counts 303 and can only travel alone.
  PageEventQueue queue({.merged_text_bytes = 1 << 20, .delivery_bytes = 100});
  listen_to(queue, {"e"});
  Json sent = Json::array();
  for (int i = 0; i < 40; ++i) {
    // Ten-character texts, and one far over a delivery's size.
    Json payload = i == 20 ? Json(std::string(300, 'x')) : Json(std::string(10, static_cast<char>('a' + i % 26)));
    sent.push_back(message("e", payload));
    add(queue, {"e", &kKeep, payload});
  }
  Json all = Json::array();
  int deliveries = 0;
  while (auto script = queue.take()) {
    ++deliveries;
    const Json batch = messages_of(*script);
    ASSERT_FALSE(batch.empty());
    std::size_t held = 0;
    // Counted as event name plus payload text, without the JSON around them.
    for (const auto& m : batch) held += m["event"].get<std::string>().size() + commands::answer_text(m["payload"]).size();
    if (batch.size() > 1) {
      EXPECT_LE(held, 100u) << "over the size only as one event that large";
    }
    for (const auto& m : batch) all.push_back(m);
  }
  // Splitting must lose nothing and change no order.
  EXPECT_EQ(all, sent);
  // Integer division: at most seven events fit in a delivery, so forty need at least 5.
  EXPECT_GE(deliveries, 40 / 7);
}

TEST(PageEventQueue, APageThatNeverAnswersHoldsAStreamAsItsText) {
  PageEventQueue queue;
  listen_to(queue, {"chunk", "updated", "answer", "end"});
  ASSERT_TRUE(queue.add("end", kKeep, "null", std::nullopt));
  // The delivery taken here is treated as still running until the drain below, so everything added
  // in between has to wait.
  ASSERT_TRUE(queue.take());  // runs for ever
  const int pieces = 200'000;
  std::string text;
  for (int i = 0; i < pieces; ++i) {
    const std::string piece(1, static_cast<char>('a' + i % 26));
    text += piece;
    // The pieces are the letters a to z, which need no escaping, so adding the quotes by hand
    // gives valid JSON.
    queue.add("chunk", kText, "\"" + piece + "\"", std::nullopt);
    // The states a listening page gets with each piece: the whole answer so far, twice.
    if (i % 1000 == 0) {
      add(queue, {"updated", &kRequest, request("r1", text)});
      add(queue, {"answer", &kAnswer, chunk(text)});
    }
  }
  // The last states sent in the loop stop at piece 199,000; these carry the whole text.
  add(queue, {"updated", &kRequest, request("r1", text)});
  add(queue, {"answer", &kAnswer, chunk(text)});
  const std::size_t limit = PageEventLimits{}.merged_text_bytes;
  // The full merged texts, plus 3: one text not yet full, the latest request and the latest
  // answer.
  EXPECT_LE(queue.waiting_events(), pieces / limit + 3) << "pieces merged, states replaced";
  // The text is held three times, once in the joined pieces and once in each state, with 1024
  // bytes for names and the JSON around them.
  EXPECT_LE(queue.waiting_bytes(), 3 * text.size() + 1024) << "the text, not an entry per piece";

  add(queue, {"end", &kKeep, Json{{"answer", "done"}}});
  const Json all = drain(queue);
  std::string joined;
  for (const auto& m : all)
    if (m["event"] == "chunk") joined += m["payload"].get<std::string>();
  EXPECT_EQ(joined, text);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), message("end", Json{{"answer", "done"}})) << "the end comes last";
  // A replaced state moves to where its latest value was emitted. The answer was added last before
  // the end, so it must be next to last.
  EXPECT_EQ(all[all.size() - 2]["payload"], chunk(text)) << "the latest answer so far, before the end";
}

// Emitters on several threads, the page's deliveries on another: each
// thread's pieces arrive whole and in its order, each window's apart.
TEST(PageEventQueue, PiecesFromManyThreadsArriveWholeAndInTheirOrder) {
  PageEventQueue queue;
  listen_to(queue, {"chunk", "seq"});
  constexpr int kThreads = 4;
  constexpr int kPieces = 20'000;
  std::atomic<int> done{0};
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t)
    emitters.emplace_back([&queue, &done, t] {
      // A window of its own for each thread keeps its pieces from joining those of the others.
      const std::string target = "w" + std::to_string(t);
      for (int i = 0; i < kPieces; ++i) {
        const std::string piece = std::to_string(i % 10);
        queue.add("chunk", kText, commands::answer_text(Json(piece)), target);
        // Added after piece i, so whoever receives it must already have i + 1 characters of this
        // thread's text.
        if (i % 1000 == 0) queue.add("seq", kKeep, std::to_string(i), target);
      }
      // Raised only after the thread's last add, so once all four are counted nothing more can
      // arrive.
      ++done;
    });
  // Touched only by the test's own thread, which is also the only one to call take, so neither
  // needs a lock.
  std::vector<std::string> texts(kThreads);
  std::vector<int> last_seq(kThreads, -1);
  const auto take_all = [&] {
    while (auto script = queue.take())
      for (const auto& m : messages_of(*script)) {
        // Turns a target such as w2 back into the index 2.
        const int t = std::stoi(m["target"].get<std::string>().substr(1));
        if (m["event"] == "chunk") texts[t] += m["payload"].get<std::string>();
        else {
          const int seq = m["payload"].get<int>();
          EXPECT_GT(seq, last_seq[t]);
          // For example, the event 1000 must find 1001 characters already received. A piece that
          // had merged across it would make the text too long here.
          EXPECT_EQ(texts[t].size(), static_cast<std::size_t>(seq) + 1) << "a kept event stays after the pieces before it";
          last_seq[t] = seq;
        }
      }
  };
  while (done < kThreads) take_all();
  for (auto& e : emitters) e.join();
  // Pieces may have been added between the last take in the loop and the count reaching four; this
  // collects them.
  take_all();
  for (int t = 0; t < kThreads; ++t) {
    std::string expected;
    for (int i = 0; i < kPieces; ++i) expected += std::to_string(i % 10);
    EXPECT_EQ(texts[t], expected) << "thread " << t;
  }
}

}  // namespace
}  // namespace kiru::shell
