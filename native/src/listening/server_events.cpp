/*
 * Turns one text frame of the speech provider into changes of the session record and events for
 * the UI. handle_server_event drops a frame whose connection is no longer the record's, parses it,
 * and passes it by its "type" to one method of a Handler built for that frame alone. The methods
 * that change the record go through its lock, and the connection is checked again there because it
 * may have changed since the first look. An answer relies on the order of its events:
 * response.created stores the response id, text deltas and response.done are matched against that
 * id, and response.done then lets the scheduler start a waiting request.
 */
#include "listening/server_events.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/logging/log.h"
#include "core/time/unix_time.h"
#include "listening/answering/answer_scheduler.h"
#include "listening/answering/end_of_turn.h"
#include "listening/follow_ups.h"
#include "listening/instructions.h"
#include "listening/requests.h"
#include "listening/session/realtime_session.h"
#include "listening/transcript.h"
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {
namespace {

// Whole milliseconds from `since` to `now`, none when nothing was timed. A `since` later than
// `now` gives 0, because a negative count cast to unsigned would turn into a huge duration.
std::optional<std::uint64_t> millis_since(const std::optional<Instant>& since, Instant now) {
  if (!since) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *since).count();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
}

// The string at a path of object keys ("/a/b"), or nullptr. Server events
// only nest objects where these paths lead, so anything else is "missing".
const std::string* string_at(const nlohmann::json& event, std::string_view path) {
  // Each round drops the leading '/', takes the key up to the next '/' and steps into it. For
  // "/error/message" the first key is "error", "/message" is left, the second key is "message",
  // and the empty path ends the loop.
  const nlohmann::json* at = &event;
  while (!path.empty()) {
    path.remove_prefix(1);
    // find gives npos for the last key. Limiting it to the size keeps the remove_prefix at the end
    // of the round within the view, as removing more than is left is undefined.
    const std::size_t end = std::min(path.find('/'), path.size());
    if (!at->is_object()) return nullptr;
    const auto it = at->find(std::string(path.substr(0, end)));
    if (it == at->end()) return nullptr;
    at = &*it;
    path.remove_prefix(end);
  }
  // The pointer leads into the event itself, so it is good only as long as the parsed event lives.
  // A value of another type, such as a number, counts as missing too.
  return at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

// Holds references and no copies: the context and the event must outlive it, which they do for the
// length of one handle_server_event call.
class Handler {
 public:
  Handler(const ServerEventContext& context, const nlohmann::json& event) : c_(context), event_(event) {}

  // Runs fn(record) under the lock when the record still belongs to this
  // connection; false otherwise (a poisoned lock included).
  template <class F>
  bool on_own_connection(F&& fn) {
    auto done = c_.session->with([&](SessionRecord& record) {
      // handle_server_event made the same test, but the lock was free in between, and a stop or a
      // new start may have put another sender in the record.
      if (!same_queue(record.sender, c_.own_sender)) return false;
      fn(record);
      return true;
    });
    return done.ok() && done.value();
  }

  void emit(std::string_view name, const Json& payload) const { commands::send(c_.emit, name, payload); }

  void session_created() {
    (void)c_.session->with([&](SessionRecord& record) {
      // The record has no sender once its connection has ended or the session was stopped, and
      // then there is no queue to answer on.
      if (!record.sender) return;
      // A refused push means the connection is ending; nothing to answer.
      record.sender->push_text(build_session_update(c_.instructions, record.spoken_languages).dump());
    });
  }

  void session_updated() const {
    auto logger = log::target(kLogTarget);
    // Reading the event serves the log line alone, so it is skipped when info is off. No lock is
    // needed, as the record is not touched.
    if (!logger->should_log(spdlog::level::info)) return;
    const std::string* model = string_at(event_, "/session/audio/input/transcription/model");
    const std::string* detection = string_at(event_, "/session/audio/input/turn_detection/type");
    logger->info("[realtime][transcription] configured model={} server_vad={}", model ? *model : "missing",
                 detection && *detection == "server_vad");
  }

  void buffer_committed() {
    const std::string* item = string_at(event_, "/item_id");
    if (!item) return;
    // A pause makes no difference here: an item committed while paused is registered all the same.
    on_own_connection([&](SessionRecord& record) { register_item(record, *item, c_.clocks.unix_ms()); });
  }

  void speech_started() {
    const std::string* item = string_at(event_, "/item_id");
    if (!item) return;
    on_own_connection([&](SessionRecord& record) {
      register_item(record, *item, c_.clocks.unix_ms());
      // While paused the item is still registered, but the turn stays as it is: it neither becomes
      // active nor gains a part.
      if (record.paused) return;
      record.speech_active = true;
      // No end of speech is on record while speech is running; speech_stopped sets the time again.
      record.turn_last_activity.reset();
      // A full turn takes no further part and only notes the overflow. The test comes before the
      // search for duplicates, so a repeated item sets the flag as well when the turn is full.
      if (record.turn_parts.size() >= kMaxTurnParts) {
        record.turn_overflow = true;
        return;
      }
      // An item already in the history or among the current parts gets no second part, so a
      // repeated event for one item leaves the turn as it was.
      const auto& history = record.turn_history;
      if (std::find(history.begin(), history.end(), *item) != history.end()) return;
      const auto& parts = record.turn_parts;
      if (std::any_of(parts.begin(), parts.end(), [&](const TranscriptSegment& p) { return p.item_id == *item; }))
        return;
      // An empty part takes the item's place in the turn before its text is known. The text comes
      // later, when a transcription event is applied with apply_to_turn.
      record.turn_parts.push_back(TranscriptSegment{"", *item, 0, kUnknownOrder, 0, false});
    });
  }

  void speech_stopped() {
    on_own_connection([&](SessionRecord& record) {
      if (record.paused) return;
      // Taken from the steady clock, so a change of the system time cannot distort a duration
      // measured from here.
      record.turn_last_activity = c_.clocks.steady();
      record.speech_active = false;
    });
  }

  void transcription_delta() {
    const std::string* delta = string_at(event_, "/delta");
    if (!delta) return;
    on_own_connection([&](SessionRecord& record) {
      auto segment = assemble_segment(record, event_, *delta, false, c_.clocks.unix_ms());
      if (!segment) return;
      // During a pause the text still reaches the transcript and the UI, but stays out of the
      // current turn.
      if (!record.paused) apply_to_turn(record, *segment);
      apply_to_transcript(record, *segment);
      emit(kTranscriptDeltaEvent, segment_json(*segment));
    });
  }

  void transcription_completed() {
    const std::string* transcript = string_at(event_, "/transcript");
    if (!transcript) return;
    // Cleaned before the lock is taken, since this needs nothing from the record.
    std::string cleaned = clean_transcript(*transcript);
    // on_own_connection returns true even when no segment came out of the event. This flag tells
    // the two cases apart, so the metrics below follow a segment that was really applied.
    bool applied = false;
    on_own_connection([&](SessionRecord& record) {
      auto segment = assemble_segment(record, event_, std::move(cleaned), true, c_.clocks.unix_ms());
      if (!segment) return;
      if (!record.paused) apply_to_turn(record, *segment);
      apply_to_transcript(record, *segment);
      // Final and failed segments rebuild the lines before the UI hears of them; the delta handler
      // makes no such call.
      rebuild_transcript_lines(record);
      emit(kTranscriptFinalEvent, segment_json(*segment));
      applied = true;
    });
    if (!applied) return;
    DebugMetrics metrics;
    // A second, separate lock: if the connection changed in between, no metrics go out. They are
    // copied under the lock, so the event below carries one consistent set of values after it is
    // released.
    if (!on_own_connection([&](SessionRecord& record) {
          // Counted from the last audio to the final text: audio at 10,000 ms and text at 10,350
          // ms give 350. Without any recorded audio the value is none.
          record.debug_metrics.stt_ms = millis_since(record.last_audio_at, c_.clocks.steady());
          record.debug_metrics.updated_at = c_.clocks.unix_ms();
          metrics = record.debug_metrics;
        }))
      return;
    emit(kDebugMetricsEvent, debug_metrics_json(metrics));
  }

  void transcription_failed() {
    if (!on_own_connection([&](SessionRecord& record) {
          // The parts gathered so far are committed first. The failed item then goes to the
          // transcript alone, whereas a completed one is applied to the turn as well.
          commit_turn_parts(record);
          // An empty final segment stands for the failed item, so the transcript and the UI get an
          // end for it as they would for a completed one.
          auto segment = assemble_segment(record, event_, "", true, c_.clocks.unix_ms());
          if (!segment) return;
          apply_to_transcript(record, *segment);
          rebuild_transcript_lines(record);
          emit(kTranscriptFinalEvent, segment_json(*segment));
        }))
      return;
    // Reached on the own connection even when no segment was made, so the user is told of the
    // failure either way.
    log::target(kLogTarget)->warn("[realtime][transcription] item_failed");
    emit(kAnswerErrorEvent, std::string(kTranscriptionFailedText));
  }

  void error() {
    const std::string* failed_event = string_at(event_, "/error/event_id");
    if (!on_own_connection([&](SessionRecord& record) {
          auto& store = record.request_store;
          const ListenRequest* generating = generating_request(store);
          // The scheduler sends the generation id as the client event id of
          // its response.create, so the error names the answer it ended.
          if (!generating || !failed_event || *generating->generation_id != *failed_event) return;
          if (auto finished = finish_generating_request(store, false)) emit_request_updated(c_.emit, *finished);
          // The answer's timing and streaming state end with it. With answer_streaming false, the
          // first fragment of the next answer sends a new start event.
          record.response_sent_at.reset();
          record.answer_streaming = false;
          record.response_pending = false;
          record.answer_text.clear();
        }))
      return;
    // An error that names another event, or none, leaves the running answer alone but is still
    // logged and shown to the user.
    const std::string* message = string_at(event_, "/error/message");
    const std::string text = message ? *message : std::string(kApiErrorText);
    log::target(kLogTarget)->error("[realtime] erreur API: {}", text);
    emit(kAnswerErrorEvent, text);
  }

  void response_created() {
    on_own_connection([&](SessionRecord& record) {
      auto& store = record.request_store;
      const ListenRequest* generating = generating_request(store);
      const std::string* generation = string_at(event_, "/response/metadata/generation_id");
      // The generation id comes back in the response's metadata. A response made for an earlier
      // generation carries another id and is ignored; otherwise its text would be taken for the
      // current answer.
      if (!generating || !generation || *generating->generation_id != *generation) return;
      const std::string* id = string_at(event_, "/response/id");
      // A response without an id leaves this empty. An empty optional equals no string, so later
      // fragments are then refused.
      store.active_response_id = id ? std::optional<std::string>(*id) : std::nullopt;
    });
  }

  void response_text_delta() {
    const std::string* fragment = string_at(event_, "/delta");
    if (!fragment) return;
    const std::string* response_id = string_at(event_, "/response_id");
    on_own_connection([&](SessionRecord& record) {
      auto& store = record.request_store;
      // Fragments of a response that is not the active one are dropped here, such as those still
      // arriving after another generation took over.
      if (!response_id || store.active_response_id != *response_id || !store.generating_request_id) return;
      ListenRequest* request = find_listen_request(store, *store.generating_request_id);
      if (!request) return;
      // The buffer keeps the raw text and is parsed again as a whole for each fragment, because a
      // follow-up block can be cut at any point between two fragments.
      request->answer_buffer += *fragment;
      auto parsed = parse_follow_ups(request->answer_buffer, false);
      request->answer = std::move(parsed.answer);
      request->suggestions = std::move(parsed.suggestions);
      ++request->version;

      // Text already streamed that the re-parse changed is not sent again.
      const std::string added = request->answer.starts_with(record.answer_text)
                                    ? request->answer.substr(record.answer_text.size())
                                    : std::string();
      emit(kResponseDeltaEvent, added);
      emit_request_updated(c_.emit, *request);

      const Instant now = c_.clocks.steady();
      record.last_response_activity_at = now;
      const std::string question = record.answer_question.value_or(std::string(kDefaultQuestion));
      // The first fragment opens the answer for the UI: the start event has to go out before the
      // first chunk event below.
      if (!record.answer_streaming) {
        const auto elapsed = millis_since(record.response_sent_at, now);
        log::target(kLogTarget)->info("[realtime][response] first_chunk elapsed_ms={}",
                                      elapsed ? std::to_string(*elapsed) : std::string("none"));
        record.answer_streaming = true;
        record.answer_text.clear();
        record.debug_metrics.first_token_ms = elapsed;
        record.debug_metrics.updated_at = c_.clocks.unix_ms();
        Json start = Json::object();
        start["question"] = question;
        emit(kAnswerStartEvent, start);
        emit(kDebugMetricsEvent, debug_metrics_json(record.debug_metrics));
      }
      // The delta event carried only the new part, while the chunk event carries everything so
      // far: after "Hel" a fragment "lo" sends "lo" in the first and "Hello" in the second.
      record.answer_text += added;
      Json chunk = Json::object();
      chunk["accumulated"] = record.answer_text;
      chunk["question"] = question;
      emit(kAnswerChunkEvent, chunk);
    });
  }

  void response_done() {
    static constexpr std::string_view kStatuses[] = {"completed", "cancelled", "failed", "incomplete"};
    static constexpr std::string_view kReasons[] = {"turn_detected", "content_filter", "client_cancelled", "max_output_tokens"};
    const std::string* status_text = string_at(event_, "/response/status");
    const std::string* reason_text = string_at(event_, "/response/status_details/reason");
    // Only the listed words are taken over. Any other status, or none, stays "unknown" and later
    // counts as not completed.
    std::string status = "unknown";
    for (auto known : kStatuses)
      if (status_text && *status_text == known) status = known;
    std::string reason = "none";
    for (auto known : kReasons)
      if (reason_text && *reason_text == known) reason = known;
    auto log = log::target(kLogTarget);
    log->info("[realtime][response] done status={} reason={}", status, reason);

    const nlohmann::json::json_pointer usage_at("/response/usage");
    const bool has_usage = event_.contains(usage_at);
    const std::string* response_id = string_at(event_, "/response/id");
    std::optional<std::pair<std::optional<std::string>, std::uint64_t>> counted;  // reservation, new total
    if (!on_own_connection([&](SessionRecord& record) {
          log->info("[realtime][usage] response.done reçu — /response/usage présent: {}, brut: {}", has_usage,
                    has_usage ? event_.at(usage_at).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null");
          const nlohmann::json::json_pointer total_at("/response/usage/total_tokens");
          const nlohmann::json* total = has_usage && event_.contains(total_at) ? &event_.at(total_at) : nullptr;
          // Accepts a whole number of at least 0; -5, 12.5 or the text "12" end in the warning
          // below. The parser stores non-negative integers as unsigned, and the second test admits
          // a signed one that is not negative.
          if (total && (total->is_number_unsigned() || (total->is_number_integer() && total->get<std::int64_t>() >= 0))) {
            const auto tokens = total->get<std::uint64_t>();
            // Tokens are added before the response is matched to the current answer, so a response
            // whose answer was already ended still counts. A total of 1,200 and a response of 300
            // give 1,500.
            record.usage_total += tokens;
            log->info("[realtime][usage] +{} tokens cet échange, total session: {}", tokens, record.usage_total);
            counted.emplace(record.reservation_id, record.usage_total);
          } else {
            log->warn("[realtime][usage] Pas de total_tokens exploitable dans ce response.done — usage non compté pour cet échange");
          }

          auto& store = record.request_store;
          // This leaves the lambda only: on_own_connection still returns true, and the usage
          // counted above is reported after the lock.
          if (!response_id || store.active_response_id != *response_id || !store.generating_request_id) return;
          emit(kResponseDoneEvent, nullptr);
          const bool completed = status == "completed";
          if (auto finished = finish_generating_request(store, completed)) {
            // The end event then carries the request's final answer and not the sum of the pieces
            // sent while streaming.
            record.answer_text = finished->answer;
            emit_request_updated(c_.emit, *finished);
          }
          const Instant now = c_.clocks.steady();
          // Has to be read before response_sent_at is cleared two lines below, or there would be
          // nothing left to measure from.
          const auto total_ms = millis_since(record.response_sent_at, now);
          record.response_pending = false;
          record.response_sent_at.reset();
          // Without a single fragment no start event went out, so neither an end nor an
          // interruption is announced.
          if (record.answer_streaming) {
            const std::string question = record.answer_question.value_or(std::string(kDefaultQuestion));
            const std::string answer = std::exchange(record.answer_text, std::string());
            record.answer_streaming = false;
            record.debug_metrics.total_answer_ms = total_ms;
            record.debug_metrics.updated_at = c_.clocks.unix_ms();
            if (completed) {
              Json end = Json::object();
              end["answer"] = answer;
              end["question"] = question;
              emit(kAnswerEndEvent, end);
            } else {
              emit(kAnswerInterruptedEvent, nullptr);
            }
            emit(kDebugMetricsEvent, debug_metrics_json(record.debug_metrics));
          }
          // A request that waited behind this answer can go now.
          scheduler_tick(record, c_.emit, c_.options, now);
        }))
      return;
    if (!counted) return;
    auto& [reservation, total] = *counted;
    if (!reservation) {
      log->warn("[realtime][usage] reservation_id absent — impossible de reporter l'usage en direct pour cet échange (voir "
                "fetch_realtime_ephemeral_token)");
      return;
    }
    log->info("[realtime][usage] Report en cours — reservationId={}, totalTokens={}", *reservation, total);
    // Called after the lock is released. The id can be moved out, as this is the last use of
    // `counted`.
    if (c_.report_usage) c_.report_usage(std::move(*reservation), total);
  }

 private:
  // The request being generated when it has a generation id.
  static const ListenRequest* generating_request(RequestStore& store) {
    // Callers read *generation_id without a test of their own, so a request lacking one is given
    // back as nullptr, just like no request at all.
    if (!store.generating_request_id) return nullptr;
    const ListenRequest* request = find_listen_request(store, *store.generating_request_id);
    return request && request->generation_id ? request : nullptr;
  }

  const ServerEventContext& c_;
  const nlohmann::json& event_;
};

}  // namespace

// A failed reading of the Unix time gives 0 and not an error, so handlers can use the value
// directly.
EventClocks EventClocks::system() {
  return EventClocks{[] {
                       const auto now = unix_time::now_millis();
                       return now.ok() ? static_cast<std::uint64_t>(now.value()) : std::uint64_t{0};
                     },
                     [] { return std::chrono::steady_clock::now(); }};
}

// A duration that was not measured is sent as null and not left out: the payload has the same four
// keys every time.
Json debug_metrics_json(const DebugMetrics& metrics) {
  auto optional = [](const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["sttMs"] = optional(metrics.stt_ms);
  out["firstTokenMs"] = optional(metrics.first_token_ms);
  out["totalAnswerMs"] = optional(metrics.total_answer_ms);
  out["updatedAt"] = metrics.updated_at;
  return out;
}

void handle_server_event(const ServerEventContext& context, std::string_view frame) {
  // The sender is copied out under the lock and compared before parsing, so a frame of an old
  // connection costs no JSON work.
  auto current = context.session->with([](SessionRecord& record) { return record.sender; });
  if (!current || !same_queue(current.value(), context.own_sender)) return;

  // With exceptions turned off, malformed text gives a discarded value, which the next line drops
  // together with JSON that is not an object.
  const auto event = nlohmann::json::parse(frame, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;
  const auto type_it = event.find("type");
  if (type_it == event.end() || !type_it->is_string()) return;
  const auto& type = type_it->get_ref<const std::string&>();

  Handler handler(context, event);
  // A type not listed here falls through the whole chain and changes nothing. The two names of the
  // text fragment event lead to the same method.
  if (type == "error") handler.error();
  else if (type == "session.created") handler.session_created();
  else if (type == "response.created") handler.response_created();
  else if (type == "response.text.delta" || type == "response.output_text.delta") handler.response_text_delta();
  else if (type == "response.done") handler.response_done();
  else if (type == "session.updated") handler.session_updated();
  else if (type == "input_audio_buffer.committed") handler.buffer_committed();
  else if (type == "input_audio_buffer.speech_started") handler.speech_started();
  else if (type == "input_audio_buffer.speech_stopped") handler.speech_stopped();
  else if (type == "conversation.item.input_audio_transcription.delta") handler.transcription_delta();
  else if (type == "conversation.item.input_audio_transcription.completed") handler.transcription_completed();
  else if (type == "conversation.item.input_audio_transcription.failed") handler.transcription_failed();
}

}  // namespace kiru::realtime
