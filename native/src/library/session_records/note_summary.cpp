/*
 * Turns a session transcript into a generated note, or into a JSON preview for a note already
 * stored. Both paths go through request_session_record, which streams a completion from the
 * backend and parses the reply into a Summary. The generating path first claims the transcript in
 * a process-wide set, inserts a placeholder note, waits for the reply and then updates that same
 * note. The preview path reads the transcript from the database and answers the result without
 * writing to the note.
 */
#include "library/session_records/note_summary.h"

#include <mutex>
#include <unordered_set>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "net/api_base.h"
#include "net/completion_text.h"
#include "net/error_text.h"
#include "core/encoding/text.h"
#include "core/encoding/utf8.h"
#include "ai/chat/chat_stream.h"
#include "net/sse.h"
#include "core/logging/log.h"
#include "library/notes/notes_store.h"

namespace kiru::note_summary {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLogTarget = "app_lib::note_summary";

// Transcripts whose generation is running in this process. The listen
// window can end a session twice (a retry, two clicks); the second call
// would otherwise insert a second note and pay for a second request. The
// start-up repair turns notes left "generating" by an earlier run into
// "error", so this process's set is the whole truth about running ones.
class RunningGenerations {
 public:
  bool claim(const std::string& transcript) {
    std::lock_guard lock(mutex_);
    // False when the text is already in the set, so testing and claiming are one step under the
    // lock and two simultaneous callers cannot both win.
    return running_.insert(transcript).second;
  }
  void release(const std::string& transcript) {
    std::lock_guard lock(mutex_);
    running_.erase(transcript);
  }
  bool contains(std::string_view transcript) {
    std::lock_guard lock(mutex_);
    // The set's default hash takes only std::string, hence the temporary copy.
    return running_.contains(std::string(transcript));
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> running_;
};

RunningGenerations& running() {
  static RunningGenerations generations;
  return generations;
}

// Releases a claim on every way out of the coroutine, including destruction of a suspended one. It
// does not claim by itself: create it only after claim() returned true, or its destructor would
// release another run's claim.
struct Claim {
  std::string transcript;
  ~Claim() { running().release(transcript); }
};

// The transcript of an automatic note that is not being generated.
Result<std::string> preview_transcript(db::NotesDb& notes, const std::string& id) {
  return notes.with([&](db::sqlite::Connection& c) -> Result<std::string> {
    auto statement = c.prepare(kSelectPreviewTranscript);
    if (!statement) return error(statement.error());
    if (auto bound = statement->bind_all(id); !bound) return error(bound.error());
    auto row = statement->step();
    if (!row) return error(row.error());
    if (!*row) return error(std::string(db::sqlite::kNoRows));
    return statement->get_text(0);
  });
}

}  // namespace

// Compares the exact text. Claims are stored trimmed, so a transcript passed with surrounding
// whitespace is not found.
bool generation_running(std::string_view transcript) { return running().contains(transcript); }

asio::awaitable<Result<Summary>> request_session_record(std::string transcript, std::string token,
                                                        std::string instruction, std::chrono::milliseconds time_limit) {
  // A blank token is answered here, before any request is built.
  if (text::trim(token).empty()) co_return error(std::string(kNotAuthenticated));
  auto request = backend::Request::to_backend("POST", kStreamPath)
                     .bearer(token)
                     .json(request_body(transcript, instruction))
                     .whole_request_limit(time_limit);
  auto pipe = chat::start_transfer(std::move(request), co_await asio::this_coro::executor);
  chat::PipeCloser closer{pipe};
  auto head = co_await chat::await_head(*pipe);
  if (!head) co_return error(head.error());
  if (!head->success()) {
    // The body is made valid UTF-8 before it is cut, since the cut counts characters. The format
    // string is a runtime one: its placeholders must fit these two arguments, as the compiler does
    // not check them.
    const std::string body = encoding::utf8_lossy(co_await chat::read_rest(*pipe));
    co_return error(fmt::format(fmt::runtime(kRequestFailed), backend::status_text(head->status),
                                text::truncate_chars(body, kErrorBodyChars)));
  }
  auto reply = co_await chat::read_completion_text(*pipe);
  if (!reply) co_return error(reply.error());
  // The parser also gets the number of transcript lines, so the transcript must not be moved into
  // the request above.
  co_return parse_summary(*reply, transcript_lines(transcript).size());
}

asio::awaitable<Result<void>> generate_note_from_transcript(
    notes::EventEmitter emit, commands::Managed<db::NotesDb> notes, std::string transcript, std::string token,
    std::optional<std::int64_t> duration_sec, std::optional<std::int64_t> session_started_at,
    std::optional<std::string> qa) {
  std::string trimmed(text::trim(transcript));
  // Too short a transcript counts as success: no note is inserted and no request sent.
  if (text::count_chars(trimmed) < kMinTranscriptChars) co_return Result<void>();
  if (!running().claim(trimmed)) {
    log::target(kLogTarget)->info("a session record for this transcript is already being generated");
    co_return Result<void>();
  }
  Claim claim{trimmed};

  notes::NewNote note;
  note.title = kAutomaticTitle;
  note.note_type = std::string(kAutomaticType);
  note.status = std::string(kStatusGenerating);
  note.transcript = trimmed;
  note.duration = duration_sec;
  note.created_at = session_started_at;
  note.qa = std::move(qa);
  // Inserted before the request, so open views show the note as generating during the wait. A
  // failure here ends the run, and the claim is released.
  auto inserted = notes::insert_note(*notes, emit, std::move(note));
  if (!inserted) co_return error(inserted.error());

  auto record = co_await request_session_record(trimmed, std::move(token), std::string());

  notes::NoteUpdate update;
  if (record) {
    update.title = std::move(record->title);
    update.content = std::move(record->content);
    update.status = std::string(kStatusReady);
  } else {
    // Only the status changes; the unset fields keep the placeholder title and the transcript.
    update.status = std::string(kStatusError);
  }
  // The outcome is stored before a failed request is reported. If both fail, the caller gets the
  // database error; a note deleted during the wait gives kNoRows.
  auto updated = notes::apply_note_update(*notes, emit, inserted->id, update);
  if (!updated) co_return error(updated.error());
  if (!record) co_return error(record.error());
  co_return Result<void>();
}

asio::awaitable<Result<nlohmann::ordered_json>> preview_note_summary(commands::Managed<db::NotesDb> notes,
                                                                     std::string id, std::string token,
                                                                     std::optional<std::string> instruction) {
  std::string focus = instruction.value_or(std::string());
  if (text::count_chars(focus) > kMaxInstructionChars) co_return error(std::string(kInstructionTooLong));
  auto transcript = preview_transcript(*notes, id);
  if (!transcript) co_return error(transcript.error());
  // The trimmed length decides, but the transcript is sent as stored.
  if (text::count_chars(text::trim(*transcript)) < kMinTranscriptChars)
    co_return error(std::string(kTranscriptTooShort));
  auto record = co_await request_session_record(std::move(*transcript), std::move(token), std::move(focus));
  if (!record) co_return error(record.error());
  co_return to_json(*record);
}

}  // namespace kiru::note_summary
