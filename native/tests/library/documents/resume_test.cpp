// The résumé, the context attachments and the document context through the
// dispatcher, on a real "resume.db" and real files in a temporary folder.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "core/encoding/base64.h"
#include "core/encoding/text.h"
#include "library/documents/document_files.h"
#include "support/library_fixture.h"
#include "library/documents/extraction.h"
#include "library/documents/resume_commands.h"
#include "support/pdf_fixtures.h"
#include "support/png_facts.h"

namespace kiru::library::testing {
namespace {

using commands::testing::ok;
using commands::testing::rejected;
using kiru::testing::is_png;
using kiru::testing::make_text_pdf;

// Holds the résumé commands only and is built once, on first use. The Ask context is not called
// through it; tests that need that command go through commands::command_table().
const auto& table() {
  static const auto kTable = commands::make_table_from(resume::resume_commands());
  return kTable;
}

// The count is in pieces, not bytes: "é" repeated 40,000 times is 80,000 bytes of UTF-8.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class ResumeTest : public LibraryFixture {
 protected:
  // The base fixture is set up first, then the PDF engine that the PDF upload test needs.
  void SetUp() override {
    LibraryFixture::SetUp();
    use_test_pdf_engine();
  }

  std::string call(const std::string& name, Json args = Json::object()) { return host_.call(table(), name, args); }
  // A successful answer is "ok " followed by JSON, so parsing starts at the fourth character. Any
  // other answer records a failure and yields null, and the test carries on.
  Json value(const std::string& name, Json args = Json::object()) {
    const std::string answer = call(name, std::move(args));
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << name << ": " << answer;
    if (answer.rfind("ok ", 0) != 0) return nullptr;
    return Json::parse(answer.substr(3));
  }
  std::string file(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before its path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // Sends a null token, so it suits files whose text is read locally; a picture would be refused
  // for want of a sign-in.
  Json upload(const std::string& command, const std::string& name, const std::string& content) {
    return value(command, {{"filePath", file(name, content)}, {"token", nullptr}});
  }
  Json upload(const std::string& command, const std::string& name, const Bytes& content) {
    return upload(command, name, std::string(content.begin(), content.end()));
  }
  Json upload_docx(const std::string& command, const std::string& name, const std::vector<std::string>& paragraphs) {
    return upload(command, name, docx_paragraphs(paragraphs));
  }
  // The summary lives in the single row with id 1, so storing another replaces it. Tests store one
  // before a change to see whether the change removes it.
  void store_summary(const std::string& text) {
    sql(*resume_db(), "INSERT OR REPLACE INTO context_summary (id, content, updatedAt) VALUES (1, ?1, 1)", text);
  }
  std::int64_t summaries() { return count(*resume_db(), "SELECT COUNT(*) FROM context_summary"); }
  std::string context() { return call("get_resume_context"); }
};

TEST_F(ResumeTest, EmptyDatabaseAnswersNullAndAnEmptyList) {
  EXPECT_EQ(call("get_resume_status"), ok(nullptr));
  EXPECT_EQ(call("get_context_attachments"), ok(Json::array()));
  EXPECT_EQ(call("get_resume_context"), ok(nullptr));
  EXPECT_EQ(host_.call(commands::command_table(), "get_ask_document_context", {{"maxCharacters", 24'000}}),
            ok(nullptr));
}

TEST_F(ResumeTest, AnUploadedResumeReplacesTheFormerOneAndClearsItsThumbnail) {
  sql(*resume_db(),
      "INSERT INTO resume (id, fileName, content, updatedAt, thumbnail) VALUES (1, 'old.pdf', 'old', 1, NULL)");
  // The thumbnail is binary and needs bind_blob, so it is added by a prepared statement on the
  // connection itself.
  auto blob = resume_db()->with([](db::sqlite::Connection& c) -> Result<void> {
    auto s = c.prepare("UPDATE resume SET thumbnail = ?1 WHERE id = 1");
    if (!s) return Error{s.error()};
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    if (auto b = s->bind_blob(1, png); !b) return b;
    return s->run();
  });
  ASSERT_TRUE(blob) << blob.error();
  // The four bytes 89 50 4E 47 encode to "iVBORw==". They are no complete picture, which shows
  // that the stored bytes are answered as they are.
  EXPECT_EQ(value("get_resume_status"),
            (Json{{"fileName", "old.pdf"}, {"updatedAt", 1}, {"thumbnail", "data:image/png;base64,iVBORw=="}}));

  store_summary("summary");
  // The body opens with an empty paragraph and two preserved spaces, so that trimming has
  // something to remove.
  const Json status = upload("upload_resume", "Résumé.DOCX",
                             docx_with_body("<w:p/><w:p><w:r><w:t xml:space=\"preserve\">  My experience</w:t></w:r></w:p>"));
  EXPECT_EQ(status["fileName"], "Résumé.DOCX");
  // A Word file yields no thumbnail, and the one stored with old.pdf must not survive in the
  // replaced row.
  EXPECT_TRUE(status["thumbnail"].is_null());
  EXPECT_GT(status["updatedAt"].get<std::int64_t>(), 1);
  EXPECT_EQ(value("get_resume_status"), status);
  EXPECT_EQ(count(*resume_db(), "SELECT COUNT(*) FROM resume"), 1);
  EXPECT_EQ(summaries(), 0);
  EXPECT_EQ(context(), ok("User's CV/resume:\nMy experience"));  // stored trimmed

  store_summary("summary");
  EXPECT_EQ(call("clear_resume"), ok(nullptr));
  EXPECT_EQ(call("get_resume_status"), ok(nullptr));
  EXPECT_EQ(summaries(), 0);
}

TEST_F(ResumeTest, AttachmentIdsOnlyGrowAndEveryChangeDropsTheSummary) {
  store_summary("summary");
  EXPECT_EQ(upload_docx("upload_context_attachment", "a.docx", {"first"})["id"], 1);
  EXPECT_EQ(summaries(), 0);
  EXPECT_EQ(upload_docx("upload_context_attachment", "b.docx", {"second"})["id"], 2);
  store_summary("summary");
  EXPECT_EQ(call("clear_context_attachment", {{"attachmentId", 1}}), ok(nullptr));
  EXPECT_EQ(summaries(), 0);
  const Json third = upload_docx("upload_context_attachment", "c.docx", {"third"});
  // Id 1 has been freed by now but is not handed out again.
  EXPECT_EQ(third["id"], 3);

  const Json listed = value("get_context_attachments");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], 2);
  EXPECT_EQ(listed[1], third);
  std::vector<std::string> keys;
  // The comparison covers the order of the keys as well as their names, so adding or moving a
  // field in the answer fails here.
  for (const auto& [key, _] : third.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "fileName", "updatedAt", "thumbnail"}));

  store_summary("summary");
  // Clearing an id that does not exist succeeds, and it drops the summary like any other change.
  EXPECT_EQ(call("clear_context_attachment", {{"attachmentId", 99}}), ok(nullptr));
  EXPECT_EQ(summaries(), 0);
}

TEST_F(ResumeTest, AFailedReadingLeavesTheResumeAndTheSummaryAlone) {
  upload_docx("upload_resume", "cv.docx", {"kept"});
  store_summary("summary");
  const std::string too_large = (dir_ / "huge.docx").string();
  {
    // The inner block closes the file before it is uploaded. The limit is 50 × 1024 × 1024 =
    // 52,428,800 bytes, and one byte written at that offset makes the file 52,428,801 long.
    std::ofstream out(too_large, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(resume::kMaxDocumentBytes));  // a sparse file one byte over the limit
    out.put('x');
  }
  const std::string unsupported =
      "Unsupported file type \".txt\" — please upload a PDF, Word (.docx), or image (JPG/PNG/WEBP) document.";
  const std::string sign_in =
      "Sign in to transcribe an image or scanned PDF. Text-based PDF and DOCX files can be imported without a "
      "connection.";
  // Some cases pin down the order of the checks or an edge. The missing file has an unsupported
  // extension, yet the system's error is answered, so the file is looked at before its type. A
  // name without an extension is reported as ".". An ideographic space, U+3000, counts as blank. A
  // single Latin-1 byte is refused rather than replaced, and an empty token counts as not signed
  // in.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"filePath", too_large}, {"token", "t"}},
       "That file is too large to import (52428801 bytes) — the limit is 50 MiB."},
      {{{"filePath", file("notes.txt", "plain text")}}, unsupported},
      {{{"filePath", file("README", "text")}},
       "Unsupported file type \".\" — please upload a PDF, Word (.docx), or image (JPG/PNG/WEBP) document."},
      {{{"filePath", file("blank.docx", docx_paragraphs({" ", "\t\u3000"}))}},
       "Couldn't find any text in that file — it may be a scanned image without a text layer."},
      {{{"filePath", file("latin1.docx", docx_paragraphs({"caf\xe9"}))}}, "stream did not contain valid UTF-8"},
      {{{"filePath", file("photo.png", "\x89PNG\r\n\x1a\n")}, {"token", ""}}, sign_in},
      {{{"filePath", (dir_ / "missing.txt").string()}}, "No such file or directory (os error 2)"},
      // Six one-megabyte paragraphs: more text than any document may yield.
      {{{"filePath", file("long.docx", docx_paragraphs(std::vector<std::string>(6, std::string(1 << 20, 'p'))))}},
       resume::document_text_too_long()},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(call("upload_resume", args), rejected(expected)) << args.dump();
    EXPECT_EQ(call("upload_context_attachment", args), rejected(expected)) << args.dump();
  }
  // After sixteen refused uploads the first résumé, its summary and the empty attachment list are
  // all unchanged.
  EXPECT_EQ(value("get_resume_status")["fileName"], "cv.docx");
  EXPECT_EQ(summaries(), 1);
  EXPECT_EQ(call("get_context_attachments"), ok(Json::array()));
}

TEST_F(ResumeTest, AChangeWhoseSummaryRemovalFailsLeavesTheDocumentsAndTheSummaryAsTheyWere) {
  upload_docx("upload_resume", "cv.docx", {"kept"});
  upload_docx("upload_context_attachment", "a.docx", {"first"});
  store_summary("summary");
  // SQLite runs this trigger for each deleted row, so a summary must be stored for it to fire.
  // ABORT undoes only the failing statement, not earlier ones in the same transaction, so the
  // commands themselves have to roll back the document change.
  sql(*resume_db(),
      "CREATE TRIGGER refuse_summary_delete BEFORE DELETE ON context_summary "
      "BEGIN SELECT RAISE(ABORT, 'summary refused'); END");
  const std::string cv = file("new.docx", docx_paragraphs({"replaced"}));
  const std::vector<std::pair<std::string, Json>> changes = {
      {"upload_resume", {{"filePath", cv}}},
      {"upload_context_attachment", {{"filePath", cv}}},
      {"clear_resume", Json::object()},
      {"clear_context_attachment", {{"attachmentId", 1}}},
  };
  // Since every command must leave things as they were, the same expectations hold after each one
  // and the order of the list does not matter.
  for (const auto& [command, args] : changes) {
    EXPECT_EQ(call(command, args), rejected("summary refused")) << command;
    EXPECT_EQ(value("get_resume_status")["fileName"], "cv.docx") << command;
    EXPECT_EQ(count(*resume_db(), "SELECT COUNT(*) FROM context_attachments"), 1) << command;
    EXPECT_EQ(summaries(), 1) << command;
  }
  EXPECT_EQ(context(), ok("summary"));
}

TEST_F(ResumeTest, DocumentContextPrefersANonBlankSummaryElseTheDocumentsCut) {
  // No document, no summary, then each case on top of the last.
  EXPECT_EQ(context(), ok(nullptr));
  // A summary of nothing but white space counts as none, and with no documents either the answer
  // is null.
  store_summary(" \n\t ");
  EXPECT_EQ(context(), ok(nullptr));

  // Written straight to the table, because an upload refuses a document without any text.
  sql(*resume_db(), "INSERT INTO resume (id, fileName, content, updatedAt) VALUES (1, 'cv', '   ', 1)");
  sql(*resume_db(), "INSERT INTO context_attachments (fileName, content, updatedAt) VALUES ('é (1).txt', 'body', 1)");
  // A blank résumé still has its section here (the Ask block leaves it out).
  EXPECT_EQ(context(), ok("User's CV/resume:\n   \n\nAdditional context document (é (1).txt):\nbody"));
  EXPECT_EQ(host_.call(commands::command_table(), "get_ask_document_context", {{"maxCharacters", 24'000}}),
            ok("Additional context document (é (1).txt):\nbody"));

  sql(*resume_db(), "UPDATE resume SET content = ?1", repeat("é", 40'000));
  const std::string answer = context();
  ASSERT_TRUE(answer.starts_with("ok "));
  const std::string text = Json::parse(answer.substr(3));
  EXPECT_EQ(text::count_chars(text), 30'000u);
  // The cut counts characters, not bytes, and includes the heading. "User's CV/resume:\n" takes 18
  // of the 30,000, leaving 29,982 for the résumé and none for the attachment after it.
  EXPECT_EQ(text, "User's CV/resume:\n" + repeat("é", 30'000 - 18));

  // 40,002 characters, well over the limit that cuts the documents, to show that the limit does
  // not apply to a summary.
  const std::string summary = " " + repeat("s", 40'000) + " ";
  store_summary(summary);
  EXPECT_EQ(context(), ok(summary));  // whole, untrimmed and uncut

  // An exception thrown while the connection is held reaches the caller and leaves the lock
  // poisoned. This comes last because the database refuses work from here on.
  EXPECT_THROW(resume_db()->with([](db::sqlite::Connection&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The context answers null when the database fails, as if there were no documents, whereas the
  // status command reports the failure.
  EXPECT_EQ(context(), ok(nullptr));
  EXPECT_EQ(call("get_resume_status"), rejected("poisoned lock: another task failed inside"));
}

TEST_F(ResumeTest, UploadedDocumentsReachTheAskContextAndPdfsAnswerAThumbnail) {
  upload_docx("upload_resume", "cv.docx", {"Ten years of C++", "Team lead"});
  const Json attachment =
      upload("upload_context_attachment", "posting.pdf", make_text_pdf({"Senior engineer wanted"}));
  EXPECT_EQ(attachment["fileName"], "posting.pdf");
  ASSERT_TRUE(attachment["thumbnail"].is_string()) << attachment.dump();
  const std::string url = attachment["thumbnail"];
  ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << url;
  // The prefix "data:image/png;base64," is 22 characters long; the picture starts right after it.
  auto png = encoding::base64_decode(std::string_view(url).substr(22));
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(is_png(*png));
  EXPECT_EQ(value("get_context_attachments")[0], attachment);

  // Paragraphs of a document are joined by one line break and documents by a blank line. The break
  // that ends the PDF's only page is gone, as the text was trimmed.
  EXPECT_EQ(host_.call(commands::command_table(), "get_ask_document_context", {{"maxCharacters", 24'000}}),
            ok("User's CV/resume:\nTen years of C++\nTeam lead\n\n"
               "Additional context document (posting.pdf):\nSenior engineer wanted"));
}

}  // namespace
}  // namespace kiru::library::testing
