// The listen context summary through the dispatcher: a real "resume.db" in a
// temporary folder and the fake backend on loopback.

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "library/documents/resume_commands.h"
#include "net/json_body.h"
#include "support/library_fixture.h"

namespace kiru::library::testing {
namespace {

using commands::testing::ok;
using commands::testing::rejected;
using kiru::testing::FakeBackend;
using kiru::testing::Reply;

// Built on the first call and kept for the life of the process, so the tests here dispatch through
// one shared command table.
const auto& table() {
  static const auto kTable = commands::make_table_from(resume::resume_commands());
  return kTable;
}

// Used both to install the fake reply and to look up what was sent, so it has to match the path
// the command posts to.
constexpr std::string_view kPath = "/api/listen/context/summarize";

// Rows are filled by position, so a new field must go last or every row has to change. In `resume`
// and `stored`, nullopt means no row at all, which differs from a row holding blank text.
struct Case {
  std::string name;
  std::optional<std::string> resume;          // row 1 of `resume`, or none
  std::vector<std::string> attachments;        // contents, in id order
  Json description;                            // the argument (null, or a text)
  std::optional<Reply> reply;                  // none: no request may be sent
  std::string answer;                          // the command's answer
  std::optional<Json> sent_body;               // the request body, when one is sent
  std::optional<std::string> stored;           // row 1 of `context_summary` afterwards
};

// Each test gets its own fixture and therefore its own backend. The backend is constructed before
// SetUp runs, which is why its URL is already available there.
class ContextSummaryTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1);
  }
  // The environment belongs to the whole process; left set, the variable would still name this
  // test's backend after it is gone.
  void TearDown() override { ::unsetenv("KIRU_API_URL_DEV"); }

  // Reads row 1 straight from the database, apart from the command under test. A missing row gives
  // nullopt. A database error also gives nullopt but records a test failure first, so it can't
  // pass for a deleted row.
  std::optional<std::string> stored_summary() {
    auto text = resume_db()->with([](db::sqlite::Connection& c) -> Result<std::optional<std::string>> {
      auto s = c.prepare("SELECT content FROM context_summary WHERE id = 1");
      if (!s) return Error{s.error()};
      auto row = s->step();
      if (!row) return Error{row.error()};
      // step() succeeding with false means the query ran and found no row, unlike the error
      // handled just above.
      if (!*row) return std::optional<std::string>{};
      return std::optional<std::string>{s->column_text(0)};
    });
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::nullopt;
  }

  FakeBackend backend;
};

// Takes Json values so that nullptr becomes a JSON null and text a JSON string. The keys are added
// in the order the request must have, because the test compares serialized text.
Json body(Json description, Json resume_text, Json attachments) {
  Json out = Json::object();
  out["description"] = std::move(description);
  out["resumeText"] = std::move(resume_text);
  out["attachments"] = std::move(attachments);
  return out;
}

Json attachment(std::string name, std::string content) {
  Json out = Json::object();
  out["fileName"] = std::move(name);
  out["content"] = std::move(content);
  return out;
}

TEST_F(ContextSummaryTest, Cases) {
  const std::string kOld = "old summary";
  // A nullptr description is JSON null. Blankness is judged on the description without changing
  // it: "   " goes out as null, while "  interview  " keeps its spaces. Rows with a refused reply
  // expect kOld afterwards, and the rows with nothing to summarize expect the row to be deleted.
  const std::vector<Case> cases = {
      {"nothing stored: the old summary goes, nothing is sent", std::nullopt, {}, nullptr, std::nullopt, ok(nullptr),
       std::nullopt, std::nullopt},
      {"a blank résumé alone counts as nothing", "  \n ", {}, nullptr, std::nullopt, ok(nullptr), std::nullopt,
       std::nullopt},
      {"a blank résumé with an attachment is sent as it is", "  ", {"agenda"}, nullptr,
       Reply::json(200, {{"summary", "S"}}), ok("S"),
       body(nullptr, "  ", Json::array({attachment("doc1.pdf", "agenda")})), "S"},
      {"a description of spaces is sent as null", "cv", {}, "   ", Reply::json(200, {{"summary", "S"}}), ok("S"),
       body(nullptr, "cv", Json::array()), "S"},
      {"a description keeps its surrounding spaces", std::nullopt, {"", "b"}, "  interview  ",
       Reply::json(200, {{"summary", "S"}, {"other", 1}}), ok("S"),
       body("  interview  ", nullptr, Json::array({attachment("doc1.pdf", ""), attachment("doc2.pdf", "b")})), "S"},
      {"a summary with line breaks is kept whole", "cv", {}, nullptr,
       Reply::json(200, {{"summary", "\nLine one\nLine two\n"}}), ok("\nLine one\nLine two\n"),
       body(nullptr, "cv", Json::array()), "\nLine one\nLine two\n"},
      {"a blank summary is refused and nothing is stored", "cv", {}, nullptr, Reply::json(200, {{"summary", "  "}}),
       rejected("Invalid summary response: missing summary field"), body(nullptr, "cv", Json::array()), kOld},
      {"a summary that is not a text is refused", "cv", {}, nullptr, Reply::json(200, {{"summary", 3}}),
       rejected("Invalid summary response: missing summary field"), body(nullptr, "cv", Json::array()), kOld},
      {"a reply that is not an object is refused", "cv", {}, nullptr, Reply::json(200, Json::array({"x"})),
       rejected("Invalid summary response: missing summary field"), body(nullptr, "cv", Json::array()), kOld},
      {"a 2xx body that is not JSON", "cv", {}, nullptr, Reply::text(200, "<html>"),
       rejected(std::string(backend::kReplyNotJson)), body(nullptr, "cv", Json::array()), kOld},
      {"a refusal answers the backend's error text and keeps the old summary", "cv", {}, nullptr,
       Reply::json(401, {{"code", "UNAUTHORIZED"}, {"message", "expired"}}),
       rejected("UNAUTHORIZED: expired (401 Unauthorized)"), body(nullptr, "cv", Json::array()), kOld},
  };
  // All cases share one database and one backend, so each pass first puts both back to a known
  // state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql(*resume_db(), "DELETE FROM resume");
    sql(*resume_db(), "DELETE FROM context_attachments");
    // Clears SQLite's AUTOINCREMENT counter, so attachment ids start from 1 again in every case.
    sql(*resume_db(), "DELETE FROM sqlite_sequence WHERE name = 'context_attachments'");
    if (c.resume) sql(*resume_db(), "INSERT INTO resume (id, fileName, content, updatedAt) VALUES (1, 'cv.pdf', ?1, 1)", *c.resume);
    // Names count from 1: contents {"", "b"} become doc1.pdf and doc2.pdf, the names the expected
    // bodies use.
    for (std::size_t i = 0; i < c.attachments.size(); ++i)
      sql(*resume_db(), "INSERT INTO context_attachments (fileName, content, updatedAt) VALUES (?1, ?2, 1)",
          "doc" + std::to_string(i + 1) + ".pdf", c.attachments[i]);
    // An old summary is always present beforehand, so a missing row later proves a deletion and
    // kOld proves nothing was overwritten.
    sql(*resume_db(), "INSERT OR REPLACE INTO context_summary (id, content, updatedAt) VALUES (1, ?1, 1)", kOld);
    // Without this, requests from earlier cases would still be counted and the size check of 1
    // would fail.
    backend.clear_requests();
    // When no request is expected, a 500 is installed, so a stray call would show up in the answer
    // as well as in the request log.
    backend.route("POST", std::string(kPath), c.reply ? *c.reply : Reply::text(500, "must not be called"));

    EXPECT_EQ(host_.call(table(), "summarize_listen_context", {{"token", "tok"}, {"description", c.description}}),
              c.answer);

    const auto requests = backend.requests_to(kPath);
    if (c.sent_body) {
      // Fatal, because the next lines index requests[0]; a failure here ends the whole test, not
      // just this case.
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].body, c.sent_body->dump());  // keys in this order
      EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
      EXPECT_TRUE(requests[0].header("x-app-client").has_value());
    } else {
      EXPECT_TRUE(requests.empty());
    }
    // Compares optionals, so a missing row matches only an expected nullopt.
    EXPECT_EQ(stored_summary(), c.stored);
  }
}

// The old row carries updatedAt 5, a value any real clock time exceeds, so the last check shows
// that the stamp was renewed without fixing the time. The row count shows the summary was
// replaced, not added beside the old one.
TEST_F(ContextSummaryTest, ANewSummaryReplacesTheStoredRowAndStampsIt) {
  sql(*resume_db(), "INSERT INTO resume (id, fileName, content, updatedAt) VALUES (1, 'cv.pdf', 'cv', 1)");
  sql(*resume_db(), "INSERT OR REPLACE INTO context_summary (id, content, updatedAt) VALUES (1, 'old', 5)");
  backend.route("POST", std::string(kPath), Reply::json(200, {{"summary", "new"}}));
  EXPECT_EQ(host_.call(table(), "summarize_listen_context", {{"token", "tok"}, {"description", nullptr}}), ok("new"));
  EXPECT_EQ(stored_summary(), "new");
  EXPECT_EQ(count(*resume_db(), "SELECT COUNT(*) FROM context_summary"), 1);
  EXPECT_GT(count(*resume_db(), "SELECT updatedAt FROM context_summary WHERE id = 1"), 5);
}

// The token key is left out entirely, not passed as null.
TEST_F(ContextSummaryTest, AMissingTokenIsRefusedBeforeAnythingRuns) {
  sql(*resume_db(), "INSERT OR REPLACE INTO context_summary (id, content, updatedAt) VALUES (1, 'kept', 5)");
  const std::string answer = host_.call(table(), "summarize_listen_context", {{"description", nullptr}});
  // rfind from position 0 is a prefix test; the rest of the message is free to vary.
  EXPECT_EQ(answer.rfind("error invalid args `token`", 0), 0u) << answer;
  EXPECT_EQ(stored_summary(), "kept");
  // Counts requests on any path, not just kPath.
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kiru::library::testing
