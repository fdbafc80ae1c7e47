// Session records through the dispatcher against the fake backend: the
// automatic note's life, the preview, and every refusal.

#include <gtest/gtest.h>

#include "support/chat_fixture.h"
#include "core/encoding/text.h"
#include "library/session_records/note_summary.h"

namespace kiru::note_summary {
namespace {

using namespace std::chrono_literals;
using chat::testing::ChatFixture;
using Json = kiru::Json;
using chat::testing::Reply;
using commands::testing::ok;
using commands::testing::rejected;

// constinit makes the compiler reject a table that would need building at run time, so the tests
// can't depend on the order in which globals are initialized.
constinit const auto kTable = commands::make_table_from(note_summary_commands());

// The two lines end differently, in \r\n and in \n. The stored note keeps the inner \r\n, while
// the request must carry the lines without it, numbered from 0.
const std::string kTranscript = "USER: we ship on friday if the tests pass\r\nREMOTE: agreed, friday it is\n";

// The shape of one streamed chat chunk, with the text under choices[0].delta.content.
std::string delta(std::string_view text) {
  return nlohmann::json({{"choices", nlohmann::json::array({{{"delta", {{"content", text}}}}})}}).dump();
}

// A reply streamed as several deltas, cut inside its characters.
Reply record_reply(std::string_view reply) {
  std::vector<std::string> payloads;
  for (std::size_t at = 0; at < reply.size(); at += 9) payloads.push_back(delta(reply.substr(at, 9)));
  // The end marker is sent as it is, since it is not JSON.
  payloads.push_back("[DONE]");
  return Reply::sse(payloads).split_every(4, 0ms);
}

class SessionRecords : public ChatFixture {
 protected:
  // The fixed duration, start time and qa reappear in the stored row as duration, createdAt and
  // qa, so changing them here changes the rows the tests expect.
  Json generate(std::string transcript, std::string token = "tok") {
    return {{"transcript", std::move(transcript)}, {"token", std::move(token)}, {"durationSec", 61},
            {"sessionStartedAt", 1700000000000}, {"qa", "Q: when? A: friday"}};
  }
  // The status, title and content of every note, oldest first.
  std::vector<std::string> stored() {
    // Each row becomes one string of eight columns joined by "|", in the order of the SELECT.
    // Sorting by rowid puts the latest inserted note last, which the failure test relies on.
    std::vector<std::string> out;
    auto read = notes().with([&](db::sqlite::Connection& c) -> Result<void> {
      auto s = c.prepare("SELECT status, title, content, noteType, transcript, duration, createdAt, qa FROM notes ORDER BY rowid");
      if (!s) return error(s.error());
      while (*s->step())
        out.push_back(s->column_text(0) + "|" + s->column_text(1) + "|" + s->column_text(2) + "|" +
                      s->column_text(3) + "|" + s->column_text(4) + "|" + s->column_text(5) + "|" +
                      s->column_text(6) + "|" + s->column_text(7));
      return {};
    });
    EXPECT_TRUE(read.ok());
    return out;
  }
  std::vector<std::string> statuses_sent() {
    std::vector<std::string> out;
    // Each event's payload must be an object with a text under "status"; anything else throws
    // here.
    for (const auto& s : sent()) out.push_back(s.event + " " + nlohmann::json::parse(s.payload)["status"].get<std::string>());
    return out;
  }
  // The id comes from the status, "n-ready" for example, so a test should insert at most one note
  // per status. A missing transcript is stored as NULL, not as an empty text.
  std::string insert_automatic(std::string status, std::optional<std::string> transcript) {
    const std::string id = "n-" + status;
    auto done = notes().with([&](db::sqlite::Connection& c) {
      return c.execute("INSERT INTO notes (id, title, content, noteType, status, transcript, createdAt, updatedAt) "
                       "VALUES (?1, 'Listen', '', 'automatic', ?2, ?3, 1, 1)",
                       id, status, transcript);
    });
    EXPECT_TRUE(done.ok());
    return id;
  }
};

TEST_F(SessionRecords, AGenerationInsertsTheNoteThenWritesTheRecord) {
  backend.route("POST", "/api/ai/openai/stream",
                record_reply(R"({"title": " Friday release ", "content": "<p>Ship friday.<kiru-ref seg=\"1\"/> )"
                             R"(Caf\u00e9 \u00e9t\u00e9.<kiru-ref seg=\"2\"/></p>"})"));
  EXPECT_EQ(call(kTable, "generate_note_from_transcript", generate("  \n" + kTranscript + "  ")), ok(nullptr));

  const std::string trimmed(text::trim(kTranscript));
  EXPECT_EQ(stored(), std::vector<std::string>{
                          "ready|Friday release|<p>Ship friday.<kiru-ref seg=\"1\"></kiru-ref> Caf\xC3\xA9 \xC3\xA9t\xC3\xA9.</p>|automatic|" +
                          trimmed + "|61|1700000000000|Q: when? A: friday"});
  // The note exists before the reply does: it is announced as generating and then updated in
  // place.
  EXPECT_EQ(statuses_sent(), (std::vector<std::string>{"notes:created generating", "notes:updated ready"}));

  const auto request = backend.requests().at(0);
  EXPECT_EQ(request.header("authorization"), "Bearer tok");
  EXPECT_EQ(request.header("x-kiru-usage-feature"), std::nullopt);
  const auto body = request.json();
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"][0]["content"], session_record_prompt());
  EXPECT_EQ(body["messages"][1]["content"],
            "[0] USER: we ship on friday if the tests pass\n[1] REMOTE: agreed, friday it is");
}

TEST_F(SessionRecords, TooShortTranscriptsCreateNothing) {
  // The length is taken after trimming: the text has 42 characters as sent but 39 once trimmed,
  // one short of the minimum. That answers null like a success, not an error.
  EXPECT_EQ(call(kTable, "generate_note_from_transcript", generate("  " + std::string(39, 'x') + "\n")), ok(nullptr));
  EXPECT_EQ(stored().size(), 0u);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(sent().size(), 0u);

  // 40 two-byte letters are 40 characters: enough.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  // A blank token is refused only after the length check has passed and the note has been
  // inserted, so the note ends in error without a request.
  EXPECT_EQ(call(kTable, "generate_note_from_transcript", generate(accents, " ")), rejected("Not authenticated"));
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(statuses_sent(), (std::vector<std::string>{"notes:created generating", "notes:updated error"}));
}

TEST_F(SessionRecords, AFailedRequestLeavesTheNoteInError) {
  struct Case {
    const char* name;
    Reply reply;
    std::string answer;
  };
  // The error message quotes only the first 500 characters of a failed reply's body.
  const std::string html(2000, 'h');
  std::vector<Case> cases = {
      {"empty reply", Reply::json(200, {{"title", "T"}, {"content", "c"}}), "Empty note summary"},
      {"code fence", record_reply("```json\n{\"title\": \"T\", \"content\": \"c\"}\n```"), "Invalid summary format"},
      {"third key", record_reply(R"({"title": "T", "content": "c", "tags": []})"), "Invalid summary format"},
      {"empty title", record_reply(R"({"title": " ", "content": "c"})"), "Empty summary"},
      {"refused", Reply::text(502, html), "Note generation request failed: 502 Bad Gateway " + html.substr(0, 500)},
      {"unauthorized", Reply::text(401, "no"), "Note generation request failed: 401 Unauthorized no"},
  };
  // Each round generates from the same transcript and leaves a note of its own, so a failed note
  // is not reused and six cases end with six notes.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.route("POST", "/api/ai/openai/stream", c.reply);
    EXPECT_EQ(call(kTable, "generate_note_from_transcript", generate(kTranscript)), rejected(c.answer));
    const auto last = stored().back();
    // The note keeps its first title and its empty content: nothing from a refused reply is
    // written to it, even when a title could be read.
    EXPECT_TRUE(last.starts_with("error|Listen||automatic|")) << last;
  }
  EXPECT_EQ(stored().size(), cases.size());
}

TEST_F(SessionRecords, ASecondGenerationOfARunningTranscriptStartsNoRequest) {
  // The first request waits for its answer while the second call arrives.
  backend.route("POST", "/api/ai/openai/stream",
                record_reply(R"({"title": "T", "content": "<p>c</p>"})").delay_headers(300ms));
  auto first = start(kTable, "generate_note_from_transcript", generate(kTranscript));
  // The extra leading space shows that a running transcript is recognized by its trimmed text.
  auto second = start(kTable, "generate_note_from_transcript", generate(" " + kTranscript));
  // Both calls are driven together, so the second arrives while the first still waits out its 300
  // ms. It answers null too, without a request or a note.
  run({&first, &second});
  EXPECT_EQ(first.text(), ok(nullptr));
  EXPECT_EQ(second.text(), ok(nullptr));
  EXPECT_EQ(backend.request_count(), 1u);
  EXPECT_EQ(stored().size(), 1u);

  // Once it is over, the same transcript may be generated again.
  EXPECT_FALSE(generation_running(text::trim(kTranscript)));
  // If the running mark outlived the first generation, this call would also answer null but send
  // nothing, so the request count below is what tells them apart.
  EXPECT_EQ(call(kTable, "generate_note_from_transcript", generate(kTranscript)), ok(nullptr));
  EXPECT_EQ(backend.request_count(), 2u);
}

TEST_F(SessionRecords, APreviewAnswersTheSummaryAndWritesNothing) {
  // The preview has a stored note to read, and its row is checked again at the end.
  const std::string id = insert_automatic("ready", kTranscript);
  backend.route("POST", "/api/ai/openai/stream",
                record_reply(R"({"title": "T", "content": "<p>c<kiru-ref seg=\"0\"/><kiru-ref seg=\"9\"/></p>"})"));
  // The longest instruction accepted; the refusals below use 1,001 characters.
  const std::string instruction(1000, 'i');
  EXPECT_EQ(call(kTable, "preview_note_summary", {{"id", id}, {"token", "tok"}, {"instruction", instruction}}),
            ok({{"title", "T"}, {"content", "<p>c<kiru-ref seg=\"0\"></kiru-ref></p>"}}));
  // The instruction reaches the model through the system message, and the preview sends the same
  // text that system_message builds.
  EXPECT_EQ(backend.requests().at(0).json()["messages"][0]["content"], system_message(instruction));
  EXPECT_EQ(sent().size(), 0u);
  // Thirteen characters are exactly "ready|Listen|": the status and title from before the preview,
  // not the reply's "T".
  EXPECT_EQ(stored().at(0).substr(0, 13), "ready|Listen|");
}

TEST_F(SessionRecords, APreviewRefusesBeforeAnyRequest) {
  const std::string generating = insert_automatic("generating", kTranscript);
  // Eight characters, well under the 40 needed.
  const std::string short_one = insert_automatic("error", "USER: hi");
  const std::string no_transcript = insert_automatic("ready", std::nullopt);
  struct Case {
    Json args;
    std::string answer;
  };
  // The order of the checks shows in the answers: the note with a short transcript is refused for
  // its instruction first when that is too long. A note still generating answers like an unknown
  // id, a null instruction counts as none, and a NULL transcript fails as a column type error
  // rather than as too short.
  const std::vector<Case> cases = {
      {{{"id", short_one}, {"token", "t"}, {"instruction", std::string(1001, 'i')}}, "Summary instruction too long"},
      {{{"id", "nope"}, {"token", "t"}}, "Query returned no rows"},
      {{{"id", generating}, {"token", "t"}}, "Query returned no rows"},
      {{{"id", short_one}, {"token", "t"}, {"instruction", nullptr}}, "Transcript too short"},
      {{{"id", no_transcript}, {"token", "t"}}, "Invalid column type Null at index: 0, name: transcript"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(kTable, "preview_note_summary", c.args), rejected(c.answer)) << c.args;
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kiru::note_summary
