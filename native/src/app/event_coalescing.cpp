#include "app/event_coalescing.h"

#include "ai/chat/chat_events.h"
#include "listening/audio/audio_chunks.h"
#include "listening/requests.h"
#include "listening/server_events.h"

namespace kiru {

void coalesce_streamed_events(shell::App& app) {
  using shell::Coalescing;
  const auto rule = [&app](std::string_view event, Coalescing how, std::vector<std::string> subject = {}) {
    app.coalesce(std::string(event), {how, std::move(subject)});
  };
  // Text that only grows: a page appends each piece.
  rule(chat::kChunkEvent, Coalescing::JoinText);
  rule(realtime::kResponseDeltaEvent, Coalescing::JoinText);
  // A transcript line's piece: the page appends its text to that line's and
  // takes the other fields as they come.
  rule(realtime::kTranscriptDeltaEvent, Coalescing::JoinField, {"itemId", "contentIndex"});
  // Whole states: the answer so far, a request as it stands, the figures and the level now.
  rule(realtime::kAnswerChunkEvent, Coalescing::Latest, {"question"});
  rule(realtime::kRequestUpdatedEvent, Coalescing::Latest, {"id"});
  rule(realtime::kDebugMetricsEvent, Coalescing::Latest);
  rule(realtime::kMicLevelEvent, Coalescing::Latest);
}

}  // namespace kiru
