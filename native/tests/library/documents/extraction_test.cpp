// Reading uploaded files into text: the choice of reader by extension, the
// sign-in rule, transcription of images and scanned PDF pages against the
// fake backend, and the trimming and failure texts of the result.

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "net/api_base.h"
#include "net/body_pipe.h"
#include "net/http_client.h"
#include "core/encoding/base64.h"
#include "library/documents/document_files.h"
#include "library/documents/extraction.h"
#include "library/documents/transcription.h"
#include "support/pdf_fixtures.h"
#include "support/peak_memory.h"
#include "support/png_facts.h"
#include "support/temp_files.h"
#include "vision_routes.h"

namespace kiru::library::testing {
namespace {

using namespace std::chrono_literals;
using kiru::testing::FakeBackend;
using kiru::testing::is_png;
using kiru::testing::kVisionRoute;
using kiru::testing::make_text_pdf;
using kiru::testing::png_size;
using kiru::testing::RecordedRequest;
using kiru::testing::Reply;
using kiru::testing::vision_answer;
using resume::ExtractedDocument;

// Runs the extraction and transcription coroutines against a fake backend in the test process. The
// fixture points the API address at that backend, writes each input into a temporary folder and
// drives the coroutine on io_, while document reading is handed to a thread pool. Results are
// compared as text or exact error, and the backend's recorded requests show what was sent and how
// often. Signed-out cases expect no request at all. The shared helper run has to leave the loop
// reusable, since one test calls it many times.
const std::string kSignIn =
    "Sign in to transcribe an image or scanned PDF. Text-based PDF and DOCX files can be imported without a "
    "connection.";
// One text for several ways to end with nothing: a DOCX of white space, an image whose answer is
// blank, and a scanned PDF whose pages all come back blank.
const std::string kNoText = "Couldn't find any text in that file — it may be a scanned image without a text layer.";

// An empty extension leaves the lone dot between the quotes, which is what README and ".docx" are
// expected to show.
std::string unsupported(std::string_view ext) {
  return "Unsupported file type \"." + std::string(ext) +
         "\" — please upload a PDF, Word (.docx), or image (JPG/PNG/WEBP) document.";
}

// Wall-clock milliseconds since the epoch, the unit updated_at is compared in.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The PNG a vision request carried, decoded from its "data:image/png;base64," URL.
Bytes png_sent(const RecordedRequest& request) {
  const std::string url = kiru::testing::image_data(request);
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  // A wrong prefix or undecodable data gives empty bytes, which the caller's is_png check then
  // reports, so no separate error path is needed.
  if (!url.starts_with(kPrefix)) return {};
  auto bytes = encoding::base64_decode(std::string_view(url).substr(kPrefix.size()));
  return bytes ? *bytes : Bytes{};
}

// The API address travels in an environment variable and so belongs to the whole process. SetUp
// sets it and TearDown removes it around each test; a test may point it elsewhere in between.
class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(backend::kApiUrlVariable).c_str(), backend_.base_url().c_str(), 1);
    use_test_pdf_engine();
  }
  void TearDown() override {
    // Joining first lets work still queued on the pool finish while the address and the temporary
    // folder are in place. The pool takes no further work after this.
    pool_.join();
    ::unsetenv(std::string(backend::kApiUrlVariable).c_str());
  }

  // Turns a coroutine into a plain call: spawns it, turns io_ on the test's thread until the
  // result is there, and returns an error of its own if 20 seconds pass without one.
  template <class T>
  Result<T> run(boost::asio::awaitable<Result<T>> task) {
    std::optional<Result<T>> out;
    // The task and the result slot are passed as parameters, not captured: parameters are kept in
    // the coroutine's frame, whereas captures would end with the temporary lambda at its first
    // suspension.
    boost::asio::co_spawn(
        io_,
        [](boost::asio::awaitable<Result<T>> task, std::optional<Result<T>>& out) -> boost::asio::awaitable<void> {
          out.emplace(co_await std::move(task));
        }(std::move(task), out),
        [](std::exception_ptr e) {
          // Rethrowing from the completion handler sends the exception out of run_one_for into the
          // test, where it is reported as a failure and not swallowed.
          if (e) std::rethrow_exception(e);
        });
    // An io_context that ran out of work stays stopped, and the previous call ends in just that
    // state; without the restart a second call would process nothing.
    io_.restart();
    // Counts as work while the loop has nothing ready because the document is being read on the
    // pool; otherwise the loop could stop before the coroutine resumes.
    auto guard = boost::asio::make_work_guard(io_);
    const auto cap = std::chrono::steady_clock::now() + 20s;
    while (!out && std::chrono::steady_clock::now() < cap) io_.run_one_for(20ms);
    guard.reset();
    // Runs handlers that are already due, such as the spawn's completion, so they are not carried
    // over into the next call.
    io_.poll();
    if (!out) return error("the extraction did not finish");
    return std::move(*out);
  }

  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    kiru::testing::write_text(path, content);
    return path;
  }
  std::filesystem::path file(const std::string& name, const Bytes& content) {
    const auto path = dir_ / name;
    kiru::testing::write_bytes(path, content);
    return path;
  }
  // Passes pool_ as the executor for blocking reads, while the coroutine itself stays on io_.
  Result<ExtractedDocument> extract(const std::filesystem::path& path, std::optional<std::string> token) {
    return run(resume::extract_document_text(path, std::move(token), pool_.get_executor()));
  }
  Result<std::string> transcribe(std::string url, std::string token = "tok", chat::VisionLimits limits = {}) {
    return run(resume::transcribe_document_image(std::move(token), std::move(url), limits));
  }
  // Answers every vision request with "page N", N counting the requests;
  // request `fail_at` (from 1) is refused with `status`.
  void answer_pages(int fail_at = 0, int status = 500) {
    // The count starts at 1, so the default fail_at of 0 matches no request. It runs on for the
    // whole test: clear_requests empties the backend's record but leaves this number alone.
    backend_.route("POST", std::string(kVisionRoute), [this, fail_at, status](const RecordedRequest&) {
      const int n = ++vision_requests_;
      if (n == fail_at) return Reply::text(status, "refused");
      // Sent as two pieces, so "page 1" appears only if the streamed deltas are joined.
      return vision_answer({"page ", std::to_string(n)});
    });
  }

  FakeBackend backend_;
  kiru::testing::TempDir dir_;
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{2};
  std::atomic<int> vision_requests_{0};
};

TEST(DocumentNames, NamesAndExtensions) {
  // The extension is what follows the last dot, unless that dot starts the name: ".docx" has none,
  // but "..a" has "a". Lower-casing follows Unicode, not ASCII: "İ" becomes two code points, a
  // capital sigma at the end of a word takes its final form, and full-width letters stay
  // full-width.
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"Report.DOCX", "docx"},  {"scan.JPEG", "jpeg"},  {"archive.tar.pdf", "pdf"}, {"notes.txt", "txt"},
      {"README", ""},           {".docx", ""},          {"..", ""},                {"a.", ""},
      {"...", ""},              {"..a", "a"},           {"x.ÄÖÜ", "äöü"},          {"x.İ", "i\u0307"},
      {"x.ΣΑΣ", "σας"},         {"x.ǅ", "ǆ"},           {"x.ＰＤＦ", "ｐｄｆ"},
  };
  for (const auto& [name, ext] : extensions) EXPECT_EQ(resume::document_extension(name), ext) << name;

  // A trailing slash or "/." is ignored. Paths that name no file, such as the root, an empty path
  // or one ending in "..", fall back to "document". Bytes that are not UTF-8 are replaced one for
  // one by U+FFFD.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"/tmp/x/notes.txt", "notes.txt"}, {"cv.docx", "cv.docx"}, {"/tmp/x/cv.docx/", "cv.docx"},
      {"/tmp/x/cv.docx/.", "cv.docx"},   {"/", "document"},      {"", "document"},
      {"/tmp/x/..", "document"},          {"/tmp/bad\xff\xfe.pdf", "bad\uFFFD\uFFFD.pdf"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(resume::document_file_name(path), name) << path;
}

TEST_F(ExtractionTest, TheReaderFollowsTheLowerCasedExtensionAfterTheLastDot) {
  const std::string docx = docx_paragraphs({"Hello", "World"});
  const Bytes pdf = make_text_pdf({"one", "two"});
  struct Case {
    std::string name;
    std::string content;
    std::string expected;  // the text, or "error: " and the error
  };
  // "cv.doc" and "cv.docx.bak" hold a valid Word file and are still refused, so the name decides
  // and the content is not probed. The two image names get past the extension check and stop at
  // the sign-in rule, because no token is given.
  const std::vector<Case> cases = {
      {"Report.DOCX", docx, "Hello\nWorld"},
      {"archive.tar.pdf", {pdf.begin(), pdf.end()}, "one\ntwo"},
      {"notes.txt", "plain text", "error: " + unsupported("txt")},
      {"cv.doc", docx, "error: " + unsupported("doc")},
      {"cv.docx.bak", docx, "error: " + unsupported("bak")},
      {"README", "text", "error: " + unsupported("")},
      {".docx", docx, "error: " + unsupported("")},
      {"photo.GIF", "GIF89a", "error: " + unsupported("gif")},
      {"blank.docx", docx_paragraphs({"  ", "\t\u00a0\u2003"}), "error: " + kNoText},
      {"scan.JPEG", "\xff\xd8\xff\xe0", "error: " + kSignIn},
      {"scan.webp", "RIFF", "error: " + kSignIn},
  };
  // Taken before the loop, so updated_at can be bracketed between this moment and the time after
  // each read.
  const std::int64_t before = now_ms();
  for (const auto& c : cases) {
    auto read = extract(file(c.name, c.content), std::nullopt);
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ("error: " + read.error(), c.expected) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(read->content, c.expected) << c.name;
    EXPECT_EQ(read->file_name, c.name);
    // A preview picture is expected for PDFs and for no other type.
    EXPECT_EQ(read->thumbnail.has_value(), c.name.ends_with(".pdf")) << c.name;
    EXPECT_GE(read->updated_at, before);
    EXPECT_LE(read->updated_at, now_ms());
  }
  // Covers the whole table: neither the documents read locally nor the refused ones contacted the
  // backend.
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(ExtractionTest, TheFileIsReadBeforeItsExtensionIsJudged) {
  // The name has an unsupported extension, yet the error is the missing file, which shows which
  // check comes first.
  auto missing = extract(dir_ / "missing.txt", "tok");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The extension is acceptable here, so the refusal must come from trying to read a directory.
  std::filesystem::create_directory(dir_ / "folder.docx");
  auto folder = extract(dir_ / "folder.docx", "tok");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

  // Neither a FIFO nobody writes to nor an endless device holds the reader.
  const auto fifo = dir_ / "pipe.docx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so the kind
  // of file has to be settled before any read that could block or grow.
  for (const std::filesystem::path& special : {fifo, std::filesystem::path("/dev/zero")}) {
    auto refused = extract(special, "tok");
    ASSERT_FALSE(refused) << special;
    EXPECT_EQ(refused.error(), resume::kNotARegularFile) << special;
  }

  if (::geteuid() != 0) {  // root reads anything
    // Another unsupported extension: the permission error must win over the complaint about the
    // type.
    const auto locked = file("locked.md", "secret");
    ::chmod(locked.c_str(), 0);
    auto refused = extract(locked, "tok");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  }
}

TEST_F(ExtractionTest, AnImageIsSentOnceAsItsOwnBytesAndItsAnswerTrimmed) {
  // Blanks at both ends are cut after the pieces are joined; the space before "42" lies inside the
  // text and stays.
  backend_.route("POST", std::string(kVisionRoute), vision_answer({"  \n Invoice", " 42", "\n\n"}));
  // The length is given explicitly because the header contains zero bytes, at which a plain C
  // string would end.
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + std::string(300, '\x7f');
  // The same JPEG bytes go out under four names, so the MIME type in the request is shown to
  // follow the extension and not the content.
  const std::vector<std::pair<std::string, std::string>> images = {
      {"scan.JPEG", "image/jpeg"}, {"photo.jpg", "image/jpeg"}, {"shot.png", "image/png"}, {"pic.WebP", "image/webp"}};
  for (const auto& [name, mime] : images) {
    backend_.clear_requests();
    auto read = extract(file(name, jpeg), "tok");
    ASSERT_TRUE(read) << name << ": " << read.error();
    EXPECT_EQ(read->content, "Invoice 42");
    EXPECT_FALSE(read->thumbnail);
    const auto sent = backend_.requests_to(kVisionRoute);
    ASSERT_EQ(sent.size(), 1u) << name;
    // Comparing against the encoded input byte for byte shows that the picture is neither rescaled
    // nor re-encoded on its way out.
    EXPECT_EQ(kiru::testing::image_data(sent[0]),
              "data:" + mime + ";base64," + encoding::base64_encode(bytes_of(jpeg)));
  }

  // Signed out: nothing is sent, whether the token is absent or empty.
  backend_.clear_requests();
  // An empty token counts as signed out, just like an absent one.
  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto read = extract(file("scan.jpeg", jpeg), token);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kSignIn);
  }
  EXPECT_EQ(backend_.request_count(), 0u);

  // An answer without text.
  backend_.route("POST", std::string(kVisionRoute), vision_answer({" ", "\n"}));
  auto empty = extract(file("blank.png", jpeg), "tok");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), kNoText);
}

TEST_F(ExtractionTest, APdfWithTextNeedsNoTokenAndKeepsItsThumbnail) {
  // The route is ready although nothing should use it, so a stray request would be answered and
  // show up in the count.
  answer_pages();
  auto read = extract(file("letter.pdf", make_text_pdf({"one", "two", "three"})), std::nullopt);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->content, "one\ntwo\nthree");
  ASSERT_TRUE(read->thumbnail);
  EXPECT_TRUE(is_png(*read->thumbnail));
  EXPECT_EQ(png_size(*read->thumbnail).width, 240u);
  EXPECT_EQ(backend_.request_count(), 0u);

  // Pages without a text layer need transcription, so the same signed-out user who could read the
  // text PDF is now asked to sign in.
  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto scanned = extract(file("scan.pdf", scanned_pdf(2)), token);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error(), kSignIn);
  }
  EXPECT_EQ(backend_.request_count(), 0u);
}

// A PDF and a large DOCX are read on the blocking pool: while the pool is
// busy (another document, say) the loop answers other tasks, and the
// document is read once the pool is free.
TEST_F(ExtractionTest, ADocumentWaitingForThePoolLeavesTheLoopToOtherTasks) {
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 5'000; ++i) paragraphs.push_back("paragraph " + std::to_string(i) + " of a long report");
  std::string long_text;
  // Joined by newlines without one at the end, because the result is trimmed.
  for (const auto& p : paragraphs) long_text += (long_text.empty() ? "" : "\n") + p;
  const std::string docx = docx_paragraphs(paragraphs);
  struct Case {
    std::string name;
    Bytes bytes;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"a.pdf", make_text_pdf({"one"}), "one"},
      {"report.docx", Bytes(docx.begin(), docx.end()), long_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One thread, separate from pool_, so that a single blocked task occupies the whole pool.
    boost::asio::thread_pool engine(1);
    std::promise<void> release;
    // Posted before the document is spawned, so the reading queues behind it until release is set.
    boost::asio::post(engine, [busy = release.get_future().share()] { busy.wait(); });

    std::optional<Result<ExtractedDocument>> document;
    boost::asio::co_spawn(
        io_,
        [](boost::asio::awaitable<Result<ExtractedDocument>> task,
           std::optional<Result<ExtractedDocument>>& out) -> boost::asio::awaitable<void> {
          out.emplace(co_await std::move(task));
        }(resume::extract_document_bytes(c.bytes, c.name, std::nullopt, engine.get_executor()), document),
        boost::asio::detached);
    bool other_answered = false;
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> {
          // Resumes only if the loop is free to run it; reading the document on the loop would
          // hold it back.
          boost::asio::steady_timer tick(io_, 1ms);
          co_await tick.async_wait(boost::asio::use_awaitable);
          other_answered = true;
        },
        boost::asio::detached);

    io_.restart();
    auto guard = boost::asio::make_work_guard(io_);
    // One deadline covers both waits, so a hang fails the test after 20 seconds at most.
    const auto cap = std::chrono::steady_clock::now() + 20s;
    while (!other_answered && std::chrono::steady_clock::now() < cap) io_.run_one_for(20ms);
    EXPECT_TRUE(other_answered);
    EXPECT_FALSE(document);  // the document waits for the pool, not on the loop
    // Frees the pool's thread; the queued read then runs and its result comes back through io_.
    release.set_value();
    while (!document && std::chrono::steady_clock::now() < cap) io_.run_one_for(20ms);
    guard.reset();
    ASSERT_TRUE(document);
    ASSERT_TRUE(*document) << document->error();
    EXPECT_EQ((*document)->content, c.content);
    engine.join();
  }
}

TEST_F(ExtractionTest, AScannedPdfSendsItsFirstFivePagesInOrder) {
  answer_pages();
  // Twelve pages are offered and five are used. Their answers are joined with a blank line, in
  // page order.
  auto read = extract(file("scan.pdf", scanned_pdf(12)), "tok");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->content, "page 1\n\npage 2\n\npage 3\n\npage 4\n\npage 5");
  ASSERT_TRUE(read->thumbnail);
  EXPECT_TRUE(is_png(*read->thumbnail));

  const auto sent = backend_.requests_to(kVisionRoute);
  ASSERT_EQ(sent.size(), 5u);
  std::uint32_t last_height = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Bytes png = png_sent(sent[i]);
    ASSERT_TRUE(is_png(png)) << "request " << i + 1;
    const auto [width, height] = png_size(png);
    EXPECT_EQ(width, 1400u);
    // Page k is 400 + 20k points high on a 600-point width.
    EXPECT_NEAR(height, 1400.0 * (400 + 20 * i) / 600, 1.0) << "request " << i + 1;
    // On this scale page 0 is about 933 pixels high and page 4 is 1120. Neighbours differ by about
    // 47, far more than the tolerance of 1, so rising heights prove that the pages were sent in
    // order.
    EXPECT_GT(height, last_height);
    last_height = height;
    EXPECT_EQ(sent[i].header("authorization"), "Bearer tok");
  }
}

TEST_F(ExtractionTest, AScannedPdfFailsWithTheFirstFailingPage) {
  answer_pages(3);
  auto read = extract(file("scan.pdf", scanned_pdf(12)), "tok");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Vision transcription failed: 500 Internal Server Error");
  // Exactly three requests: pages go out one after another, the refusal stops the rest, and the
  // text of the first two pages is not returned as a partial result.
  EXPECT_EQ(backend_.requests_to(kVisionRoute).size(), 3u);

  // Pages whose transcriptions are all empty leave nothing to store.
  backend_.route("POST", std::string(kVisionRoute), vision_answer({"  "}));
  backend_.clear_requests();
  auto blank = extract(file("blank.pdf", scanned_pdf(2)), "tok");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), kNoText);
  // A blank page is no failure by itself, so the second page is still sent; the error arises only
  // once the joined text turns out to be empty.
  EXPECT_EQ(backend_.requests_to(kVisionRoute).size(), 2u);
}

TEST_F(ExtractionTest, TranscriptionRequestAndAnswers) {
  backend_.route("POST", std::string(kVisionRoute), vision_answer({"Hello", " ", "world"}));
  auto text = transcribe("data:image/png;base64,iVBORw0KGgo=");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Hello world");

  const auto sent = backend_.requests_to(kVisionRoute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].header("x-app-client"), backend::client_identification());
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_FALSE(sent[0].header("x-kiru-usage-feature"));
  // Compares the serialised body exactly. nlohmann::json sorts object keys by default, so the
  // order written here does not matter, but an added or renamed field fails the test.
  EXPECT_EQ(sent[0].body,
            nlohmann::json({{"detail", "low"},
                            {"imageData", "data:image/png;base64,iVBORw0KGgo="},
                            {"maxTokens", 3000},
                            {"prompt", std::string(resume::kTranscriptionPrompt)},
                            {"temperature", 0.3}})
                .dump());
  EXPECT_EQ(resume::kTranscriptionPrompt.size(), 254u);  // bytes: the dash is three

  struct Case {
    std::string name;
    Reply reply;
    std::string expected;  // the text, or "error: " and the error
  };
  // Reading stops at [DONE], but a stream that simply ends is accepted as well. Events with broken
  // JSON or a content that is no string are passed over. The answer is not trimmed at this level,
  // hence " a " and the empty text count as successes; trimming and the no-text error belong to
  // extraction. For a refusal the status line makes the message, and the body is left out.
  const std::vector<Case> cases = {
      {"no [DONE]", vision_answer({"still", " here"}, false), "still here"},
      {"data after [DONE] is ignored",
       Reply::sse({kiru::testing::content_delta("kept"), "[DONE]", kiru::testing::content_delta("dropped")}), "kept"},
      {"lines without content are skipped",
       Reply::sse_raw("event: x\n\ndata: {not json}\n\ndata: {\"choices\":[{\"delta\":{\"content\":1}}]}\n\n"
                      "data: " + kiru::testing::content_delta(" a ") + "\n\n"),
       " a "},
      {"an empty stream", Reply::sse({"[DONE]"}), ""},
      {"401", Reply::json(401, {{"code", "UNAUTHORIZED"}, {"message", "expired"}}).with_error_code("UNAUTHORIZED"),
       "error: Vision transcription failed: 401 Unauthorized"},
      {"429", Reply::text(429, "slow down"), "error: Vision transcription failed: 429 Too Many Requests"},
      {"unregistered status", Reply::text(599, "?"), "error: Vision transcription failed: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    backend_.route("POST", std::string(kVisionRoute), c.reply);
    auto answer = transcribe("data:image/jpeg;base64,/9j/");
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ("error: " + answer.error(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(*answer, c.expected) << c.name;
    }
  }
}

TEST_F(ExtractionTest, AnEndlessTranscriptionStopsAtTheReplyBound) {
  const std::string event = "data: " + kiru::testing::content_delta(std::string(16'000, 't')) + "\n\n";
  // The backend is ready to send 64 MiB, so both the byte count and the memory bound below can
  // tell an early stop from a full read.
  constexpr std::size_t kOffered = 64u << 20;
  backend_.route("POST", std::string(kVisionRoute), Reply::sse({}).then_repeat(event, kOffered));
  kiru::testing::PeakMemory memory;
  ASSERT_TRUE(memory.usable());
  // A bare PNG signature is enough, because the image is forwarded without being decoded.
  auto read = extract(file("scan.png", "\x89PNG\r\n\x1a\n"), "tok");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), backend::kBodyTooLarge);
  // Waits until the backend has stopped sending, so that the byte count read next is final.
  EXPECT_TRUE(backend_.wait_until_idle());
  EXPECT_LT(backend_.body_bytes_sent(), kOffered);
  // The allowance of 48 MiB is below the 64 MiB offered, so keeping the whole reply in memory
  // would exceed it.
  if (kiru::testing::kMemoryBoundsMeasurable) EXPECT_LT(memory.growth_mib(), 48) << "while " << (backend_.body_bytes_sent() >> 20) << " MiB arrived";
}

// The vision path's limits, shortened: the picture request is bounded like
// the vision chat's, before the headers, between data and as a whole.
TEST_F(ExtractionTest, TranscriptionRunsUnderTheVisionPathsLimits) {
  chat::VisionLimits limits;
  limits.connect = 5s;
  limits.whole_request = 60s;
  limits.headers = 300ms;
  // The expected messages say "0s" because these 300 ms are reported in whole seconds.
  limits.stream = {300ms, 300ms};
  struct Case {
    std::string name;
    Reply reply;
    chat::VisionLimits limits;
    std::string error_start;
  };
  Reply silent = Reply::sse({});
  // Holds back even the response headers, so the headers limit is the one that has to fire.
  silent.stall_before_headers = true;
  chat::VisionLimits whole = limits;
  whole.whole_request = 1s;
  // Raised above the 1 second for the whole request, so that a pause limit cannot fire first and
  // hide the one being tested.
  whole.stream = {5s, 5s};
  const std::vector<Case> cases = {
      {"no headers", silent, limits, std::string(chat::kNoHeadInTime)},
      {"no data", Reply::sse({}).then_stall(), limits, "Response timed out: no data received for 0s"},
      {"a pause after the first text", vision_answer({"a"}, false).then_stall(), limits,
       "Response timed out: no data received for 0s"},
      // Keep-alive comments for ever: only the whole request's limit ends it.
      {"endless keep-alives", Reply::sse({}).then_repeat(": " + std::string(16'000, 'k') + "\n"), whole,
       "Operation timed out"},
  };
  for (const auto& c : cases) {
    backend_.route("POST", std::string(kVisionRoute), c.reply);
    auto answer = transcribe("data:image/png;base64,iVBORw0KGgo=", "tok", c.limits);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.name << ": " << answer.error();
    // The connection must be given up after each timeout; a request still open would run on into
    // the next case.
    EXPECT_TRUE(backend_.wait_until_idle()) << c.name;
  }
}

TEST_F(ExtractionTest, ARefusedImageFailsTheExtraction) {
  backend_.route("POST", std::string(kVisionRoute), Reply::json(401, {{"code", "UNAUTHORIZED"}}));
  auto read = extract(file("scan.png", "\x89PNG\r\n\x1a\n"), "expired");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Vision transcription failed: 401 Unauthorized");

  // A backend that cannot be reached: the client's own description.
  ::setenv(std::string(backend::kApiUrlVariable).c_str(), "http://127.0.0.1:1", 1);
  // Nothing is expected to listen on that local port, so the connection itself fails. There is no
  // HTTP status to quote, and the error must not take the form used for refusals; its exact words
  // are left open.
  auto unreachable = extract(file("scan.png", "\x89PNG\r\n\x1a\n"), "tok");
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().empty());
  EXPECT_FALSE(unreachable.error().starts_with("Vision transcription failed")) << unreachable.error();
}

}  // namespace
}  // namespace kiru::library::testing
