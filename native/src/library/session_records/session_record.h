#pragma once
// Session records: the automatic note the AI writes from a listening
// transcript. This header holds the fixed texts of the request and the
// parsing of the model's reply; note_summary.h the two commands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kiru::note_summary {

// The model's reply, and a preview's answer: {"title", "content"}.
struct Summary {
  std::string title;
  std::string content;
  friend bool operator==(const Summary&, const Summary&) = default;
};
nlohmann::ordered_json to_json(const Summary& summary);

inline constexpr std::size_t kMinTranscriptChars = 40;
inline constexpr std::size_t kMaxInstructionChars = 1000;
inline constexpr std::size_t kErrorBodyChars = 500;
inline constexpr std::string_view kModel = "gpt-4o-mini";
inline constexpr std::string_view kStreamPath = "/api/ai/openai/stream";

inline constexpr std::string_view kAutomaticTitle = "Listen";
inline constexpr std::string_view kAutomaticType = "automatic";
inline constexpr std::string_view kStatusGenerating = "generating";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusError = "error";

// ---- Error texts ----
inline constexpr std::string_view kInstructionTooLong = "Summary instruction too long";
inline constexpr std::string_view kTranscriptTooShort = "Transcript too short";
inline constexpr std::string_view kNotAuthenticated = "Not authenticated";
inline constexpr std::string_view kEmptyNoteSummary = "Empty note summary";
inline constexpr std::string_view kInvalidSummaryFormat = "Invalid summary format";
inline constexpr std::string_view kEmptySummary = "Empty summary";
// Status code and reason phrase ("401 Unauthorized"), then the first 500
// characters of the body.
inline constexpr std::string_view kRequestFailed = "Note generation request failed: {} {}";

inline constexpr std::string_view kPreferencePrefix =
    "User preference for focus/detail (must preserve transcript-only grounding; do not invent facts): ";

// The fixed system prompt of every session-record request.
const std::string& session_record_prompt();

// The system message: the prompt, plus the preference line when the
// trimmed instruction is not empty.
std::string system_message(std::string_view instruction);

// The transcript's lines: split at line feeds, a carriage return before a
// line feed removed, no further line after a final line feed.
std::vector<std::string_view> transcript_lines(std::string_view transcript);

// The user message: every line as "[N] " + line, joined by line feeds.
std::string number_transcript_lines(std::string_view transcript);

// The request body: system and user messages, the model, stream true.
nlohmann::ordered_json request_body(std::string_view transcript, std::string_view instruction);

// Content with only valid citations, each in the stored form
// <kiru-ref seg="N"></kiru-ref> with N < line_count.
std::string clean_citations(std::string_view content, std::size_t line_count);

// The collected reply text turned into a Summary (trimmed, strictly parsed,
// citations cleaned against the transcript's line count).
Result<Summary> parse_summary(std::string_view reply, std::size_t line_count);

}  // namespace kiru::note_summary
