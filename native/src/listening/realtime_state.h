#pragma once
// The one listening session of the process: everything its commands and
// background tasks share, in one record behind one lock. Each task keeps its
// own reference to the record, so the record outlives any single task.
//
// A session's tasks recognise their connection by `sender`: a task whose own
// queue handle is not the record's current one belongs to an older
// connection and ends quietly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/state/guarded.h"
#include "listening/listen_request.h"

namespace kiru::realtime {

// The transport's unbounded queue of outgoing websocket messages; the
// record's handle to it is the identity of the current connection.
class OutgoingQueue;
// The system-audio helper child process of a session.
class HelperProcess;

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxTranscriptSegments = 10;
inline constexpr std::size_t kMaxTurnHistory = 128;

// One piece of transcription; also the unit of the current speech turn.
struct TranscriptSegment {
  std::string text;
  std::string item_id;
  std::uint64_t content_index = 0;
  std::uint64_t order = 0;      // arrival rank of the item in the session
  std::uint64_t timestamp = 0;  // Unix ms when the item was first seen
  bool is_final = false;
  bool operator==(const TranscriptSegment&) const = default;
};

// Where a provider item stands in the session: its arrival rank and when it
// was first seen (Unix ms). `final_parts` has bit i set once content index
// i (below 64) is final: kept in the entry the item has anyway, so a session
// of many items pays no second node per item.
struct ItemOrder {
  std::uint64_t order = 0;
  std::uint64_t first_seen_ms = 0;
  std::uint64_t final_parts = 0;
};

struct DebugMetrics {
  std::optional<std::uint64_t> stt_ms;
  std::optional<std::uint64_t> first_token_ms;
  std::optional<std::uint64_t> total_answer_ms;
  std::uint64_t updated_at = 0;  // Unix ms
};

// Progress of an audio check; only the private record of a check has one.
struct AudioCheckStatus {
  double level = 0.0;  // 0 to 1
  bool active = false;
  bool received = false;
  bool detected = false;
  bool failed = false;
};

struct SessionRecord {
  // Lifecycle flags
  bool is_active = false;  // set exactly while `sender` is present
  bool closing = false;
  bool paused = false;
  bool answer_streaming = false;
  bool response_pending = false;
  bool turn_answer_pending = false;

  // Connection
  std::shared_ptr<OutgoingQueue> sender;
  std::shared_ptr<HelperProcess> helper_process;

  // Values fixed at start
  std::optional<std::string> session_token;
  std::vector<std::string> spoken_languages;
  std::string instructions;
  std::string context_json;
  std::optional<std::string> document_context;
  std::uint32_t max_output_tokens = 0;
  std::uint64_t generation = 0;
  std::optional<std::string> reservation_id;
  std::uint64_t usage_total = 0;

  // Transcript and turns
  std::deque<TranscriptSegment> transcript_segments;  // at most kMaxTranscriptSegments
  std::deque<std::string> transcript_lines;
  std::unordered_map<std::string, ItemOrder> item_order;
  // (item id, content index) pairs already final, for indexes from 64 on;
  // the lower ones are bits of the item's ItemOrder.
  std::set<std::pair<std::string, std::uint64_t>> final_items;
  std::vector<TranscriptSegment> turn_parts;
  std::deque<std::string> turn_history;  // at most kMaxTurnHistory item ids
  std::optional<Instant> turn_last_activity;
  bool speech_active = false;
  bool turn_overflow = false;

  // Timing and debug values
  DebugMetrics debug_metrics;
  std::optional<Instant> last_audio_at;
  std::optional<Instant> last_response_activity_at;
  std::optional<AudioCheckStatus> audio_check;
  bool capture_ended = false;

  // Requests and answers
  RequestStore request_store;  // survives a stop; the next start clears it
  std::string answer_text;
  std::optional<std::string> answer_question;
  std::optional<Instant> response_sent_at;
};

using SharedSession = Guarded<SessionRecord>;

// Registered 2nd: one idle session record.
struct RealtimeState {
  std::shared_ptr<SharedSession> session = std::make_shared<SharedSession>();
};

}  // namespace kiru::realtime
