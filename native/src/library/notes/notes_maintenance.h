#pragma once
// The notes maintenance commands: wiping and listing notes by type, and the
// age-based clean-up. Each takes its database handle, holds its lock for the
// whole operation (a poisoned lock answers kiru::kPoisonedLock) and answers
// the database's own error text unchanged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/notes/note_record.h"
#include "library/notes/notes_db.h"
#include "core/commands/events.h"
#include "core/result.h"
#include "core/static_join.h"
#include "core/time/unix_time.h"

namespace kiru::commands {

// The change events (commands::EventEmitter) are sent while the notes lock
// is still held; a failed send is the emitter's to ignore.

inline constexpr std::string_view kNotesClearedEvent = "notes:cleared";  // payload {}
inline constexpr std::string_view kNotesCleanupEvent = "notes:cleanup";  // payload {"count": n}

inline constexpr std::string_view kDeleteAllNotes = "DELETE FROM notes";
namespace detail {
inline constexpr std::string_view kSelect = "SELECT ";
inline constexpr std::string_view kFromManualNotes = " FROM notes NOT INDEXED WHERE noteType = 'manual' ORDER BY createdAt DESC";
inline constexpr std::string_view kFromAutomaticNotes =
    " FROM notes NOT INDEXED WHERE noteType = 'automatic' ORDER BY createdAt DESC";
}  // namespace detail
inline constexpr std::string_view kSelectManualNotes =
    static_join<detail::kSelect, db::kNoteColumns, detail::kFromManualNotes>;
inline constexpr std::string_view kSelectAutomaticNotes =
    static_join<detail::kSelect, db::kNoteColumns, detail::kFromAutomaticNotes>;
inline constexpr std::string_view kSelectNotesCreatedBefore = "SELECT id FROM notes WHERE createdAt < ?1";
inline constexpr std::string_view kDeleteNotesCreatedBefore = "DELETE FROM notes WHERE createdAt < ?1";

// The system clock reads a time before 1970.
using unix_time::kClockBeforeEpoch;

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

}  // namespace kiru::commands
