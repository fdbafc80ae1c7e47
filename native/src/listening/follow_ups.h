#pragma once
// Answers end with a block of follow-up suggestions the model is asked to
// append: "\n<kiru_followups>", a JSON array, "</kiru_followups>". The block
// is never shown; while the answer streams, a half-arrived tag is held back
// so it never flashes on screen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listening/listen_request.h"

namespace kiru::realtime {

inline constexpr std::string_view kFollowUpMarker = "\n<kiru_followups>";
inline constexpr std::string_view kFollowUpClose = "</kiru_followups>";
inline constexpr std::size_t kMaxFollowUpTailBytes = 8'192;
inline constexpr std::size_t kMaxSuggestions = 3;
inline constexpr std::size_t kMaxSuggestionLabelChars = 80;
inline constexpr std::size_t kMaxSuggestionInstructionChars = 1'000;

struct ParsedAnswer {
  std::string answer;
  std::vector<Suggestion> suggestions;  // only for a final answer
  bool operator==(const ParsedAnswer&) const = default;
};

ParsedAnswer parse_follow_ups(std::string_view text, bool final);

// Ends the generation in progress: the generating request (if any) takes its
// answer from the buffer and becomes "answered" (final, non-blank answer) or
// "incomplete". Returns a copy of it to announce.
std::optional<ListenRequest> finish_generating_request(RequestStore& store, bool final);

}  // namespace kiru::realtime
