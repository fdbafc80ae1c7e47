#pragma once
// The live transcript of a session and its current speech turn, kept in the
// session record: segments ordered per spoken item, the recent lines, and
// the parts of the turn that end-of-turn answering watches. Every function
// here runs with the record's lock held, except clean_transcript, which is
// pure and runs before the lock is taken.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

inline constexpr std::size_t kSegmentTextChars = 6'000;
inline constexpr std::size_t kRecentTranscriptChars = 6'000;
inline constexpr std::size_t kMaxTurnParts = 128;
inline constexpr std::size_t kMaxTurnUtf16Units = 16'000;
// The order of a part started by speech before any transcript named it.
inline constexpr std::uint64_t kUnknownOrder = UINT64_MAX;

// The provider sometimes sends a whole utterance twice in one transcript;
// this keeps one copy (and always collapses white space runs).
std::string clean_transcript(std::string_view text);

// The item's place in the session, registered on first sight.
ItemOrder& register_item(SessionRecord& record, const std::string& item_id, std::uint64_t now_ms);

// The segment a transcription event gives, or none (no item id, or the
// item's part already final). A final segment marks its part final.
std::optional<TranscriptSegment> assemble_segment(SessionRecord& record, const nlohmann::json& event,
                                                  std::string text, bool is_final, std::uint64_t now_ms);

void apply_to_transcript(SessionRecord& record, const TranscriptSegment& segment);
void apply_to_turn(SessionRecord& record, const TranscriptSegment& segment);
void rebuild_transcript_lines(SessionRecord& record);

// The segments' texts in store order, one per line, the last 6,000
// characters kept.
std::string recent_transcript_snapshot(const SessionRecord& record);

// Ends the current turn: its items are remembered (the newest 128) so that
// late transcripts of them start no new turn; nothing of it is answered.
void commit_turn_parts(SessionRecord& record);

// The payload of the transcript events.
Json segment_json(const TranscriptSegment& segment);

}  // namespace kiru::realtime
