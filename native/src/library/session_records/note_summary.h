#pragma once
// The session-record commands: `generate_note_from_transcript` turns a
// listening transcript into an automatic note written by the AI, and
// `preview_note_summary` asks for a new record of a stored note's transcript
// without writing anything.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/http_client.h"
#include "net/body_pipe.h"
#include "core/commands/dispatch.h"
#include "library/notes/notes_db.h"
#include "library/notes/ids_and_time.h"
#include "library/session_records/session_record.h"

namespace kiru::note_summary {

// The whole exchange, the streamed body included.
inline constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::seconds(90);

inline constexpr std::string_view kSelectPreviewTranscript =
    "SELECT transcript FROM notes WHERE id = ?1 AND noteType = 'automatic' AND status != 'generating'";

// The model's record of `transcript` (its lines numbered and cited), with
// the optional focus instruction. A refused status fails with
// kRequestFailed.
boost::asio::awaitable<Result<Summary>> request_session_record(
    std::string transcript, std::string token, std::string instruction,
    std::chrono::milliseconds time_limit = kRequestTimeLimit);

boost::asio::awaitable<Result<void>> generate_note_from_transcript(
    notes::EventEmitter emit, commands::Managed<db::NotesDb> notes, std::string transcript, std::string token,
    std::optional<std::int64_t> duration_sec, std::optional<std::int64_t> session_started_at,
    std::optional<std::string> qa);

boost::asio::awaitable<Result<nlohmann::ordered_json>> preview_note_summary(
    commands::Managed<db::NotesDb> notes, std::string id, std::string token, std::optional<std::string> instruction);

// Whether a generation for this trimmed transcript is running now.
bool generation_running(std::string_view transcript);

constexpr auto note_summary_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(
      command<"preview_note_summary", Async>(preview_note_summary, state<db::NotesDb>("notesState"),
                                             arg<std::string>("id"), arg<std::string>("token"),
                                             arg<std::optional<std::string>>("instruction")),
      command<"generate_note_from_transcript", Async>(
          generate_note_from_transcript, notes::change_events(), state<db::NotesDb>("notesState"),
          arg<std::string>("transcript"), arg<std::string>("token"), arg<std::optional<std::int64_t>>("durationSec"),
          arg<std::optional<std::int64_t>>("sessionStartedAt"), arg<std::optional<std::string>>("qa")));
}

}  // namespace kiru::note_summary
