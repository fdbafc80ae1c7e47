#pragma once
// The note and document commands the dispatcher answers itself: wiping and
// listing notes, the age-based clean-up, and the budgeted document block the
// Ask view puts into its prompts. Each takes its database handle, holds its
// lock for the whole operation (a poisoned lock answers kiru::kPoisonedLock)
// and answers the database's own error text unchanged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/notes/notes_db.h"
#include "library/documents/resume_db.h"
#include "library/documents/resume_documents.h"
#include "core/commands/events.h"
#include "core/encoding/text.h"
#include "core/result.h"
#include "core/time/unix_time.h"

namespace kiru::commands {

// The change events (commands::EventEmitter) are sent while the notes lock
// is still held; a failed send is the emitter's to ignore.

inline constexpr std::string_view kNotesClearedEvent = "notes:cleared";  // payload {}
inline constexpr std::string_view kNotesCleanupEvent = "notes:cleanup";  // payload {"count": n}

inline constexpr std::string_view kDeleteAllNotes = "DELETE FROM notes";
inline constexpr std::string_view kSelectManualNotes =
    "SELECT id, title, content, tags, noteType, status, transcript, duration, createdAt, updatedAt, favorite, "
    "archived, color, typeLabel, folderId, qa FROM notes WHERE noteType = 'manual' ORDER BY createdAt DESC";
inline constexpr std::string_view kSelectAutomaticNotes =
    "SELECT id, title, content, tags, noteType, status, transcript, duration, createdAt, updatedAt, favorite, "
    "archived, color, typeLabel, folderId, qa FROM notes WHERE noteType = 'automatic' ORDER BY createdAt DESC";
inline constexpr std::string_view kSelectNotesCreatedBefore = "SELECT id FROM notes WHERE createdAt < ?1";
inline constexpr std::string_view kDeleteNotesCreatedBefore = "DELETE FROM notes WHERE createdAt < ?1";

inline constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// The system clock reads a time before 1970.
using unix_time::kClockBeforeEpoch;

inline constexpr std::size_t kAskContextMaxCharacters = 24'000;
inline constexpr std::string_view kResumeSectionHeader = "User's CV/resume:\n";
inline constexpr std::string_view kAttachmentSectionHeader = "Additional context document ({}):\n";
inline constexpr std::string_view kSectionSeparator = "\n\n";

// `clear_all_notes`: deletes every note (folders stay), emits "notes:cleared"
// with {} and answers null. On a database error nothing is emitted.
Result<nlohmann::json> clear_all_notes(db::NotesDb& notes, const EventEmitter& emit);

// `get_manual_notes` / `get_automatic_notes`: the notes of that type as an
// array of Note records, newest createdAt first.
Result<nlohmann::ordered_json> get_manual_notes(db::NotesDb& notes);
Result<nlohmann::ordered_json> get_automatic_notes(db::NotesDb& notes);

// `cleanup_old_notes`: with 0 days or fewer answers 0 and does nothing else.
// Otherwise deletes the notes created strictly before
// now − days × 86,400,000 ms (saturating), emits "notes:cleanup" with
// {"count": n} (0 included) and answers n. `now` is the system clock when
// not given; a time before 1970 fails with kClockBeforeEpoch.
Result<nlohmann::json> cleanup_old_notes(db::NotesDb& notes, std::int64_t auto_delete_days, const EventEmitter& emit,
                                         std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

// `get_ask_document_context`: the résumé and non-blank attachments as one
// text within min(max_characters, 24,000) characters, or null when no
// document has text.
Result<nlohmann::json> get_ask_document_context(db::ResumeDb& resume, std::uint64_t max_characters);

// The block itself, from documents already read: sections "header + body",
// bodies sharing what the headers and separators leave of the cap in equal
// rounds, joined by "\n\n". nullopt when there is no section.
std::optional<std::string> build_ask_document_context(const db::ResumeContextText& documents,
                                                      std::uint64_t max_characters);

// The character helpers the block is measured with (lib/encoding/text.h).
using text::count_chars;
using text::is_blank;
using text::truncate_chars;

}  // namespace kiru::commands
