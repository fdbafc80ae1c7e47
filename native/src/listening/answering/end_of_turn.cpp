/*
 * Polls a session for a finished speech turn, sends it to the backend and turns the reply into
 * request-store changes and events. run_end_of_turn loops over answer_completed_turn, which
 * collects the turn under the session lock, awaits the backend without holding that lock, and has
 * finish_run write the result under it again. Because the record can change during the network
 * wait, Run carries a snapshot, and both the delta hook and finish_run compare connection and
 * generation with it before they write. turn_answer_pending, set when a turn is collected and
 * cleared in finish_run, keeps a second turn from being collected meanwhile.
 */
#include "listening/answering/end_of_turn.h"

#include <algorithm>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/encoding/text.h"
#include "core/encoding/utf8.h"
#include "core/encoding/uuid.h"
#include "core/json.h"
#include "core/logging/log.h"
#include "listening/follow_ups.h"
#include "listening/requests.h"
#include "listening/server_events.h"
#include "listening/session/realtime_session.h"
#include "listening/transport/outgoing_queue.h"
#include "net/body_pipe.h"
#include "net/http_client.h"
#include "net/sse.h"

namespace kiru::realtime {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

auto logger() { return log::target(kEndOfTurnLogTarget); }

// The question a request shows while its answer streams in, before the
// detected question is known.
constexpr std::string_view kPendingQuestion = "\u2026";

TurnFailure failure(std::string_view reason) { return TurnFailure{std::string(reason)}; }

void sort_parts(std::vector<TranscriptSegment>& parts) {
  std::stable_sort(parts.begin(), parts.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
    // Order decides first and content_index breaks ties: (2,0), (1,1), (1,0) becomes (1,0), (1,1),
    // (2,0). The sort is stable, so parts equal in both keep their arrival order.
    return a.order != b.order ? a.order < b.order : a.content_index < b.content_index;
  });
}

// Consumes the turn whatever becomes of it. The ids go to the history in sorted order and the
// oldest drop off the front beyond kMaxTurnHistory. Clearing turn_last_activity makes quiet_for
// false until new activity is recorded.
void take_turn(SessionRecord& r) {
  sort_parts(r.turn_parts);
  for (const auto& part : r.turn_parts) r.turn_history.push_back(part.item_id);
  while (r.turn_history.size() > kMaxTurnHistory) r.turn_history.pop_front();
  r.turn_parts.clear();
  r.speech_active = false;
  r.turn_overflow = false;
  r.turn_last_activity.reset();
}

// False without recorded activity, and also when the activity lies after `now`. The bound is
// inclusive: with activity at 1,000 ms and a quiet time of 800 ms, it turns true at 1,800 ms.
bool quiet_for(const SessionRecord& r, Instant now, std::chrono::milliseconds quiet_time) {
  return r.turn_last_activity && *r.turn_last_activity <= now && now - *r.turn_last_activity >= quiet_time;
}

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Falls back to an empty id when no UUID can be made, so an answer goes on without one instead of
// failing.
std::string new_generation_id() {
  auto id = encoding::new_uuid_v4();
  return id ? id.value() : std::string();
}

Json question_json(std::string_view question) {
  Json out = Json::object();
  out["question"] = question;
  return out;
}

Json chunk_json(std::string_view accumulated, std::string_view question) {
  Json out = Json::object();
  out["accumulated"] = accumulated;
  out["question"] = question;
  return out;
}

// Tells whether the record still holds the connection this task was started for. A record without
// a sender belongs to no task, so the answer is then false.
bool own_connection(const SessionRecord& r, const std::shared_ptr<OutgoingQueue>& own) {
  return r.sender && same_queue(r.sender, own);
}

// What a run keeps between its steps.
struct Run {
  std::string turn;
  std::string token;
  // The record's generation when the turn was taken; a different value later means that this run's
  // result is out of date.
  std::uint64_t generation = 0;
  Clock::time_point started;
  std::string context_json;
  std::optional<std::string> request_id;  // the request made for the turn
};

// The backend exchange: the outcome of the request and its reply.
asio::awaitable<TurnOutcome> ask_question_detection(const EndOfTurnContext& c, Run& run, const nlohmann::json& prompt) {
  auto log = logger();
  // The prompt travels as JSON text inside a JSON string, so it is serialized twice: once by
  // dump() here and once with the body.
  nlohmann::json body{{"model", "gpt-4o-mini"}, {"systemPrompt", "Answer the completed speech turn."}, {"userPrompt", prompt.dump()}};
  auto request = backend::Request::to_backend("POST", kQuestionDetectionPath)
                     .bearer(run.token)
                     .header("X-Kiru-Selection-Version", std::to_string(kSelectionVersion))
                     .header("Accept", "text/event-stream")
                     .json(body)
                     .whole_request_limit(c.options.answer_request_limit);
  // One deadline covers the head and all body pieces. Each wait gets only what is left of it, so a
  // reply that trickles in cannot stretch the exchange by restarting the limit; past the deadline,
  // left() gives 0 and not a negative duration.
  const auto deadline = Clock::now() + c.options.answer_request_limit;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), std::chrono::milliseconds(0));
  };
  auto pipe = chat::start_transfer(std::move(request), co_await asio::this_coro::executor);
  // Lives in the coroutine frame, so its destructor runs on every co_return below, early failures
  // included.
  chat::PipeCloser closer{pipe};

  auto wait = co_await chat::wait_for_head(*pipe, left());
  if (wait.outcome != chat::HeadWait::Outcome::Head) co_return failure("transport");
  if (!wait.head.success()) {
    log->warn("[realtime][end-of-turn] rejected status={}", wait.head.status);
    co_return failure("http_rejected");
  }
  const bool stream = is_event_stream(wait.head.header("content-type"));

  // Each non-empty delta goes into the turn's request under the lock.
  TurnStreamReader reader([&](std::string_view delta) -> std::optional<TurnFailure> {
    // The lock is free between pieces, so the session may have been paused, stopped or reconnected
    // since the last one. The conditions are therefore tested again for each delta, and a failure
    // returned here ends the reading through feed().
    auto applied = c.session->with([&](SessionRecord& r) -> std::optional<TurnFailure> {
      if (!own_connection(r, c.own_sender) || r.generation != run.generation || !r.is_active || r.paused)
        return failure("cancelled");
      auto& store = r.request_store;
      // The request is made with the first non-empty delta, not when the exchange starts, so a
      // reply that brings no delta adds nothing to the store at this point. The placeholder
      // question stands until finish_run puts in the detected one.
      if (!run.request_id) {
        ListenRequest* made = make_new_task_request(store, kPendingQuestion, run.turn);
        if (!made) return failure("request_limit");
        run.request_id = made->id;
        mark_request_generating(store, *run.request_id, new_generation_id());
        commands::send(c.emit, kAnswerStartEvent, question_json(kPendingQuestion));
      }
      // append_answer_fragment is given no id, so this check comes first: if another request has
      // become the generating one, this delta must not be added to it.
      if (store.generating_request_id != run.request_id) return failure("inactive_request");
      ListenRequest* request = append_answer_fragment(store, delta);
      if (!request) return failure("inactive_request");
      if (text::utf16_length(request->answer) > kMaxAnswerUnits) return failure("stream_limit");
      commands::send(c.emit, kAnswerChunkEvent, chunk_json(request->answer, request->question));
      emit_request_updated(c.emit, *request);
      return std::nullopt;
    });
    // An empty result means the session lock itself failed, as opposed to a failure that the hook
    // returned.
    if (!applied) return failure("state");
    return applied.value();
  });

  std::string whole;
  for (;;) {
    auto piece = co_await pipe->next(left());
    if (!piece || piece->kind == chat::BodyPiece::Kind::Error) co_return failure("transport");
    if (piece->kind == chat::BodyPiece::Kind::End) break;
    if (piece->kind != chat::BodyPiece::Kind::Bytes) continue;
    if (stream) {
      if (auto failed = reader.feed(piece->text)) co_return *failed;
    } else {
      // Bounded like every buffered backend reply.
      if (whole.size() + piece->text.size() > backend::kMaxBodyBytes) co_return failure("transport");
      whole += piece->text;
    }
  }
  // The end of the body alone does not make a stream successful; finish() also wants a completed
  // event and no half-read line.
  if (stream) co_return reader.finish();
  // Without exceptions, malformed text comes back as a discarded value, which becomes an ordinary
  // failure.
  const auto value = nlohmann::json::parse(whole, nullptr, false);
  if (value.is_discarded()) co_return failure("invalid_body");
  co_return parse_turn_stream_event(value);
}

// Writes the outcome back under the lock in one step. A failure or an answer ends with a finished
// request, if the store has room for one, and with events; a turn without a question is only
// logged.
void finish_run(const EndOfTurnContext& c, const Run& run, const TurnOutcome& outcome) {
  auto log = logger();
  (void)c.session->with([&](SessionRecord& r) {
    // With another connection in the record, even turn_answer_pending may belong to that
    // connection's run, so nothing is touched.
    if (!own_connection(r, c.own_sender)) return;
    r.turn_answer_pending = false;
    auto& store = r.request_store;
    // The result is stale, so it is neither shown nor reported. Only a request that this run left
    // generating is closed, since answer_completed_turn takes no new turn while
    // generating_request_id is set.
    if (r.generation != run.generation) {
      if (run.request_id && store.generating_request_id == run.request_id)
        if (auto finished = finish_generating_request(store, false)) emit_request_updated(c.emit, *finished);
      return;
    }
    if (std::holds_alternative<NoQuestion>(outcome)) {
      log->info("[realtime][end-of-turn] ignored elapsed_ms={}", elapsed_ms(run.started));
      return;
    }
    ListenRequest* request = run.request_id ? find_listen_request(store, *run.request_id) : nullptr;
    const bool streamed = request != nullptr;
    if (const auto* failed = std::get_if<TurnFailure>(&outcome)) {
      // A turn that failed before any delta still gets a request, with the transcript as its
      // question, so the list shows what went unanswered. If the store is full there is no
      // request, and the error event is sent all the same.
      if (!request) request = make_new_task_request(store, run.turn, run.turn);
      if (request) {
        // finish_generating_request takes no id and works on the store's generating request, so
        // this one has to hold that place first.
        if (store.generating_request_id != request->id) mark_request_generating(store, request->id, new_generation_id());
        request->question = run.turn;
        ++request->version;
        (void)finish_generating_request(store, false);
      }
      emit_listen_requests(c.emit, store);
      commands::send(c.emit, kAnswerErrorEvent, kTurnFailedText);
      log->warn("[realtime][end-of-turn] failed reason={}", failed->reason);
      return;
    }
    const auto& answer = std::get<Answer>(outcome);
    if (!request) request = make_new_task_request(store, answer.question, run.turn);
    if (!request) {
      commands::send(c.emit, kAnswerErrorEvent, kRequestLimitText);
      return;
    }
    // "auto" and an empty language name no target language.
    const auto context = nlohmann::json::parse(run.context_json, nullptr, false);
    request->translation_language.reset();
    if (context.is_object() && context.contains("language") && context["language"].is_string()) {
      const auto& language = context["language"].get_ref<const std::string&>();
      if (language != "auto" && !language.empty()) request->translation_language = language;
    }
    request->question = answer.question;
    ++request->version;
    // A copy, so that the id does not hang on the request pointer while the calls below change the
    // store.
    const std::string id = request->id;
    // A buffered reply has put nothing in the request yet, so the whole answer goes in as one
    // fragment. A streamed answer is already there piece by piece, and adding it again would
    // double it.
    if (!streamed) {
      mark_request_generating(store, id, new_generation_id());
      append_answer_fragment(store, answer.answer);
    } else if (store.generating_request_id != id) {
      // Another generation took over meanwhile: the stream's text is kept as it stood.
      mark_request_generating(store, id, new_generation_id());
      append_answer_fragment(store, answer.answer);
    }
    auto finished = finish_generating_request(store, true);
    // The follow-up block is never shown: the events carry the answer as the
    // request keeps it, without the block.
    const std::string shown = finished ? finished->answer : answer.answer;
    r.answer_question = answer.question;
    Json promoted = Json::object();
    promoted["question"] = answer.question;
    promoted["priority"] = 1.0;
    commands::send(c.emit, kQuestionPromotedEvent, promoted);
    // A streamed answer sent its start event with the first delta. The chunk below is sent in both
    // cases, because it replaces the placeholder question and the text shown so far.
    if (!streamed) commands::send(c.emit, kAnswerStartEvent, question_json(answer.question));
    commands::send(c.emit, kAnswerChunkEvent, chunk_json(shown, answer.question));
    if (finished) emit_request_updated(c.emit, *finished);
    emit_listen_requests(c.emit, store);
    Json end = Json::object();
    end["answer"] = shown;
    end["question"] = answer.question;
    commands::send(c.emit, kAnswerEndEvent, end);
    log->info("[realtime][end-of-turn] answered elapsed_ms={}", elapsed_ms(run.started));
  });
}

}  // namespace

// Works in three steps: test that the turn is complete, join its parts, then consume it. A turn
// that is not complete leaves the record as it was apart from the order of its parts, so the next
// check can try again.
TurnCollection collect_turn_parts(SessionRecord& r, Instant now, std::chrono::milliseconds quiet_time) {
  // An overflowed turn is given up as soon as it is quiet, without waiting for its parts to become
  // final.
  if (r.turn_overflow && !r.speech_active && quiet_for(r, now, quiet_time)) {
    take_turn(r);
    return TurnTooLarge{};
  }
  if (r.speech_active) return TurnNotReady{};
  if (r.turn_parts.empty() || !quiet_for(r, now, quiet_time)) return TurnNotReady{};
  // One part still being transcribed holds back the whole turn, as its text may yet change.
  if (std::any_of(r.turn_parts.begin(), r.turn_parts.end(), [](const TranscriptSegment& p) { return !p.is_final; }))
    return TurnNotReady{};
  sort_parts(r.turn_parts);
  std::string turn;
  for (const auto& part : r.turn_parts) {
    const auto trimmed = text::trim(part.text);
    // Blank parts add no empty line: " Hi ", " " and "there" give "Hi\nthere".
    if (trimmed.empty()) continue;
    if (!turn.empty()) turn += '\n';
    turn += trimmed;
  }
  // Consumed before the two checks below, so a blank or overlong turn is dropped once and not
  // found again at every period. A blank one is reported as not ready, which raises no error.
  take_turn(r);
  if (turn.empty()) return TurnNotReady{};
  if (text::utf16_length(turn) > kMaxTurnUnits) return TurnTooLarge{};
  return turn;
}

// Checks from the outside in: the version, then `content`, a string that itself holds JSON. With
// version 6, a content of {"question":null,"answer":null} is NoQuestion, while a null on one side
// only is an invalid body.
TurnOutcome parse_turn_stream_event(const nlohmann::json& reply) {
  if (!reply.is_object()) return failure("unsupported_contract");
  const auto version = reply.find("selectionVersion");
  // The type is tested as well as the value, so 6 passes but "6" and 6.0 do not.
  if (version == reply.end() || !version->is_number_integer() || version->get<std::int64_t>() != kSelectionVersion)
    return failure("unsupported_contract");
  const auto content = reply.find("content");
  if (content == reply.end() || !content->is_string()) return failure("invalid_body");
  const auto parsed = nlohmann::json::parse(content->get_ref<const std::string&>(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("question") || !parsed.contains("answer"))
    return failure("invalid_body");
  const auto& question = parsed["question"];
  const auto& answer = parsed["answer"];
  if (!(question.is_string() || question.is_null()) || !(answer.is_string() || answer.is_null())) return failure("invalid_body");
  if (question.is_null() && answer.is_null()) return NoQuestion{};
  if (question.is_null() || answer.is_null()) return failure("invalid_body");
  const auto& q = question.get_ref<const std::string&>();
  const auto& a = answer.get_ref<const std::string&>();
  // A blank question is an error and does not count as "no question"; only the pair of nulls says
  // that.
  if (text::is_blank(q) || text::utf16_length(q) > kMaxQuestionUnits) return failure("invalid_body");
  if (text::is_blank(a) || text::utf16_length(a) > kMaxAnswerUnits) return failure("invalid_body");
  return Answer{q, a};
}

nlohmann::json build_turn_prompt(std::string_view transcript, const std::string& context_json,
                                 const std::optional<std::string>& document_context) {
  // Preferences that do not parse become null, so a damaged setting costs the turn its preferences
  // and not its answer.
  auto preferences = nlohmann::json::parse(context_json, nullptr, false);
  if (preferences.is_discarded()) preferences = nullptr;
  nlohmann::json context{{"preferences", std::move(preferences)},
                         {"documents", document_context ? nlohmann::json(*document_context) : nlohmann::json(nullptr)}};
  nlohmann::json prompt{{"context", context.dump()}, {"transcript", std::string(transcript)}};
  // Measured on the serialized prompt, whose escapes count too. The transcript is never shortened,
  // so the result can still be over the limit, and the caller measures it again.
  if (text::utf16_length(prompt.dump()) > kMaxPromptUnits) prompt["context"] = "";
  return prompt;
}

bool is_event_stream(const std::optional<std::string>& content_type) {
  if (!content_type) return false;
  for (const char c : *content_type)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return false;
  // A prefix test, so parameters may follow, as in "text/event-stream; charset=utf-8".
  return content_type->starts_with("text/event-stream");
}

// Chunks may break anywhere, so only text up to the last newline is read and the rest waits in
// buffer_. After a chunk ending in "\nda", the "da" stays and is completed by the next one.
std::optional<TurnFailure> TurnStreamReader::feed(std::string_view chunk) {
  buffer_ += chunk;
  // Bounds the kept remainder plus the new chunk, not the whole stream, because lines already read
  // are erased below.
  if (buffer_.size() > kMaxStreamBytes) return failure("stream_limit");
  std::vector<nlohmann::json> values;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(buffer_.data() + start, end + 1 - start);
    // Checked per line and not per chunk, since a chunk can end inside a multi-byte character,
    // whereas a newline byte is never part of one.
    if (!encoding::utf8_valid(line)) return failure("invalid_stream");
    const auto trimmed = text::trim(line);
    if (!trimmed.starts_with(chat::kDataPrefix)) continue;
    auto value = nlohmann::json::parse(trimmed.substr(chat::kDataPrefix.size()), nullptr, false);
    if (value.is_discarded()) return failure("invalid_stream");
    values.push_back(std::move(value));
  }
  buffer_.erase(0, start);
  // Handled only after the whole chunk has parsed, so one malformed line keeps all the deltas of
  // its chunk from reaching the hook.
  for (const auto& value : values)
    if (auto failed = handle(value)) return failed;
  return std::nullopt;
}

std::optional<TurnFailure> TurnStreamReader::handle(const nlohmann::json& value) {
  // The completed event must be the last value; anything after it, even a delta, spoils the
  // stream.
  if (completed_) return failure("invalid_stream");
  if (!value.is_object() || !value.contains("type") || !value["type"].is_string()) return failure("stream_failed");
  const auto& type = value["type"].get_ref<const std::string&>();
  if (type == "completed") {
    const nlohmann::json response = value.contains("response") ? value["response"] : nlohmann::json();
    auto outcome = parse_turn_stream_event(response);
    if (auto* failed = std::get_if<TurnFailure>(&outcome)) return *failed;
    const std::string expected = std::holds_alternative<Answer>(outcome) ? std::get<Answer>(outcome).answer : std::string();
    // The final answer has to match what was streamed, so that shown and stored text agree. Deltas
    // " Yes" and ", it does. " fit the answer "Yes, it does."; for NoQuestion the trimmed deltas
    // must be empty.
    if (text::trim(answer_) != expected) return failure("invalid_stream");
    completed_ = response;
    return std::nullopt;
  }
  if (type == "answer_delta") {
    if (!value.contains("delta") || !value["delta"].is_string()) return failure("invalid_stream");
    const auto& delta = value["delta"].get_ref<const std::string&>();
    answer_ += delta;
    // Limits the sum of all deltas, before the hook sees the one that goes over it.
    if (text::utf16_length(answer_) > kMaxAnswerUnits) return failure("stream_limit");
    if (delta.empty()) return std::nullopt;
    return on_delta_ ? on_delta_(delta) : std::nullopt;
  }
  return failure("stream_failed");
}

TurnOutcome TurnStreamReader::finish() const {
  // Leftover text is a last line without its newline, so the body was cut off or badly ended.
  if (!buffer_.empty()) return failure("invalid_stream");
  if (!completed_) return failure("incomplete_stream");
  return parse_turn_stream_event(*completed_);
}

asio::awaitable<void> answer_completed_turn(const EndOfTurnContext& c) {
  Run run;
  std::optional<nlohmann::json> prompt;
  bool too_large = false;
  auto started = c.session->with([&](SessionRecord& r) {
    const auto& store = r.request_store;
    // All conditions are tested before collecting, because collecting consumes the turn. While an
    // answer is pending or generating, the parts stay in the record for a later check.
    if (!own_connection(r, c.own_sender) || !r.is_active || r.paused || r.turn_answer_pending || r.response_pending ||
        store.generating_request_id || store.promoted_request_id || !r.session_token)
      return;
    auto collected = collect_turn_parts(r, Clock::now(), c.options.turn_quiet_time);
    if (std::holds_alternative<TurnNotReady>(collected)) return;
    if (std::holds_alternative<TurnTooLarge>(collected)) {
      too_large = true;
      logger()->warn("[realtime][end-of-turn] failed reason=turn_too_large");
      commands::send(c.emit, kAnswerErrorEvent, kTurnTooLongText);
      return;
    }
    // Set under the same lock that took the turn, so no other check can slip in between. What the
    // exchange needs is copied into `run`, as the record may not be read once the lock is
    // released.
    r.turn_answer_pending = true;
    run.turn = std::get<std::string>(std::move(collected));
    prompt = build_turn_prompt(run.turn, r.context_json, r.document_context);
    run.token = *r.session_token;
    run.generation = r.generation;
    run.started = Clock::now();
    run.context_json = r.context_json;
  });
  if (!started || too_large || !prompt) co_return;

  TurnOutcome outcome = NoQuestion{};
  // A turn within kMaxTurnUnits can still exceed the prompt limit through escaping: 12,000
  // quotation marks serialize to 24,000 units, above 20,000. The failure goes through finish_run
  // like any other.
  if (text::utf16_length(prompt->dump()) > kMaxPromptUnits) {
    outcome = failure("turn_too_large");
  } else {
    logger()->info("[realtime][end-of-turn] started version={} transcript_chars={}", kSelectionVersion, text::count_chars(run.turn));
    outcome = co_await ask_question_detection(c, run, *prompt);
  }
  // Both branches must come here, since this is what clears turn_answer_pending; left set, it
  // would block every later turn of the connection.
  finish_run(c, run, outcome);
}

// Takes the context by value, so the coroutine frame owns it while the awaited calls hold
// references to it.
asio::awaitable<void> run_end_of_turn(EndOfTurnContext context) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Fixed before the run, so its time counts towards the period: with a period of 1,000 ms, a
    // run of 300 ms is followed by a wait of 700 ms, and a longer run than the period by an
    // immediate check.
    const auto deadline = Clock::now() + context.options.end_of_turn_period;
    auto current = context.session->with([&](SessionRecord& r) { return own_connection(r, context.own_sender); });
    if (!current || !current.value()) co_return;
    co_await answer_completed_turn(context);
    timer.expires_at(deadline);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace kiru::realtime
