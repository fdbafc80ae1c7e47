/*
 * Sends a session's promoted request to the provider and ends answers that have gone silent.
 * scheduler_tick first clears a stalled answer, then passes the promoted id to
 * dispatch_listen_request, which checks what could block it, pushes the built event onto the
 * sender's queue and marks the request as generating. All of them work on one SessionRecord, whose
 * store and response flags decide whether the next request may go. run_request_scheduler repeats
 * the tick, taking the session lock anew each time.
 */
#include "listening/answering/answer_scheduler.h"

#include <chrono>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/encoding/uuid.h"
#include "core/logging/log.h"
#include "listening/answering/answer_prompts.h"
#include "listening/answering/end_of_turn.h"
#include "listening/follow_ups.h"
#include "listening/requests.h"
#include "listening/server_events.h"
#include "listening/session/realtime_session.h"
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {
namespace {

namespace asio = boost::asio;

// Texts from the provider or the user may hold bytes that are not UTF-8;
// they go out replaced rather than stopping the dispatch.
std::string compact(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Time since `since`; a clock that went backwards counts as none.
std::chrono::steady_clock::duration elapsed_since(Instant since, Instant now) {
  return now > since ? now - since : std::chrono::steady_clock::duration::zero();
}

// Malformed JSON parses to a discarded value, which is not an object, so it gives no language just
// like a missing, empty or "auto" entry.
std::optional<std::string> answer_language(const std::string& context_json) {
  const auto context = nlohmann::json::parse(context_json, nullptr, false);
  if (!context.is_object()) return std::nullopt;
  const auto it = context.find("language");
  if (it == context.end() || !it->is_string()) return std::nullopt;
  const auto& language = it->get_ref<const std::string&>();
  if (language.empty() || language == "auto") return std::nullopt;
  return language;
}

}  // namespace

std::string build_answer_instructions(std::string_view session_instructions, const ListenRequest& request) {
  // A std::map-backed object: the members come out in ascending key order.
  nlohmann::json source = nlohmann::json::object();
  // Outside a follow-up the member is null rather than left out, so the source data has the same
  // five keys for every request.
  source["follow_up"] = request.follow_up ? *request.follow_up : nlohmann::json(nullptr);
  source["meeting_memory"] = nlohmann::json::array();
  source["recent_transcript"] = request.recent_transcript;
  source["selected_task"] = request.question;
  source["task_evidence"] = nlohmann::json::array();

  std::string text;
  // The sum is an estimate that leaves out the follow-up data and JSON escaping; the string grows
  // if it falls short.
  text.reserve(session_instructions.size() + kFollowUpSentence.size() + kFollowUpsRequest.size() + kSourceDataPreamble.size() +
               request.question.size() + request.recent_transcript.size() + 256);
  text += session_instructions;
  text += '\n';
  // The line feeds on either side are added in both cases, so a request without a parent has an
  // empty line here.
  if (request.parent_id) text += kFollowUpSentence;
  text += '\n';
  text += kFollowUpsRequest;
  text += kSourceDataPreamble;
  text += compact(source);
  return text;
}

nlohmann::json build_response_create(const ListenRequest& request, std::string_view session_instructions,
                                     std::uint32_t max_output_tokens, const std::string& generation_id) {
  nlohmann::json content = nlohmann::json::object();
  content["text"] = request.question;
  content["type"] = "input_text";
  nlohmann::json message = nlohmann::json::object();
  message["content"] = nlohmann::json::array({std::move(content)});
  message["role"] = "user";
  message["type"] = "message";

  nlohmann::json response = nlohmann::json::object();
  // Keeps this response out of the session's default conversation; what the model needs travels in
  // the input and the instructions.
  response["conversation"] = "none";
  response["input"] = nlohmann::json::array({std::move(message)});
  response["instructions"] = build_answer_instructions(session_instructions, request);
  // Zero stands for no limit set and becomes 420.
  response["max_output_tokens"] = max_output_tokens == 0 ? kDefaultAnswerTokens : max_output_tokens;
  response["metadata"] = nlohmann::json{{"generation_id", generation_id}};
  response["output_modalities"] = nlohmann::json::array({"text"});

  nlohmann::json event = nlohmann::json::object();
  // The same id is sent as the event's own id and in the response's metadata, and the dispatch
  // also records it in the store, so all three can be matched.
  event["event_id"] = generation_id;
  event["response"] = std::move(response);
  event["type"] = "response.create";
  return event;
}

// Every refusal leaves the record as it was, so a caller can simply try again later. Only after
// the push has succeeded are the store and the flags changed.
DispatchOutcome dispatch_listen_request(SessionRecord& r, std::string_view id, const RealtimeOptions& options, Instant now) {
  if (!r.is_active) return DispatchRefused{"inactive"};
  if (r.paused) return DispatchRefused{"paused"};
  if (r.answer_streaming) return DispatchRefused{"answer_streaming"};
  if (r.request_store.generating_request_id) return DispatchRefused{"response_in_flight"};
  // The provider has not confirmed the previous response yet; after a while
  // the flag no longer blocks (a confirmation may never come).
  if (r.response_pending && r.response_sent_at && elapsed_since(*r.response_sent_at, now) < options.response_confirm_wait)
    return DispatchRefused{"response_in_flight"};
  if (!r.sender) return DispatchRefused{"sender_missing"};

  ListenRequest* request = find_listen_request(r.request_store, id);
  if (!request) return DispatchRefused{"request_missing"};
  auto generation = encoding::new_uuid_v4();
  // No id could be made: the request stays queued for the next tick.
  if (!generation) return DispatchRefused{"no_generation_id"};
  const std::string& g = generation.value();

  // The push comes before the marking: if the queue refuses the event, no request is left
  // generating for an answer that was never asked for.
  if (!r.sender->push_text(compact(build_response_create(*request, r.instructions, r.max_output_tokens, g))))
    return DispatchRefused{"sender_closed"};

  request = mark_request_generating(r.request_store, id, g);
  request->translation_language = answer_language(r.context_json);
  r.answer_question = request->question;
  // From here these two fields hold back further dispatches until the response is confirmed or the
  // waiting time has passed.
  r.response_pending = true;
  r.response_sent_at = now;
  // The silence limit counts from the send, so a response that never produces anything runs out as
  // well.
  r.last_response_activity_at = now;
  return Dispatched{request->question, kPromotedPriority};
}

void scheduler_tick(SessionRecord& r, const commands::EventEmitter& emit, const RealtimeOptions& options, Instant now) {
  if (!r.is_active || r.paused || r.turn_answer_pending) return;
  auto& store = r.request_store;

  if (store.generating_request_id) {
    // Without a time of last activity, silence can't be measured, so the running answer is left
    // alone.
    if (!r.last_response_activity_at) return;
    if (elapsed_since(*r.last_response_activity_at, now) < options.answer_silence_limit) return;
    // Silent for too long: the provider is told to stop, the request keeps
    // what arrived, and the next request may go in this same step.
    if (r.sender) (void)r.sender->push_text(R"({"type":"response.cancel"})");
    if (auto finished = finish_generating_request(store, false)) emit_request_updated(emit, *finished);
    // The dispatch tests these fields. Left set, they would have it refuse the next request below
    // with "answer_streaming" or "response_in_flight".
    r.answer_streaming = false;
    r.response_pending = false;
    r.response_sent_at.reset();
    r.answer_text.clear();
    commands::send(emit, kAnswerInterruptedEvent, nullptr);
  }

  if (!store.promoted_request_id) return;
  // A copy, because the dispatch and the abandoning below change the store while the id is still
  // in use.
  const std::string id = *store.promoted_request_id;
  if (!find_listen_request(store, id)) return;

  auto outcome = dispatch_listen_request(r, id, options, now);
  if (auto* refused = std::get_if<DispatchRefused>(&outcome)) {
    // Only a missing or closed connection gives the request up. The other reasons may pass, such
    // as an answer still streaming, so the request stays promoted and a later tick tries again.
    if (refused->reason != "sender_missing" && refused->reason != "sender_closed") return;
    abandon_listen_request(store, id);
    emit_listen_requests(emit, store);
    commands::send(emit, kAnswerErrorEvent, std::string(kConnectionUnavailableText));
    return;
  }
  // The refused case has returned above, so the variant holds Dispatched here and std::get can't
  // throw.
  const auto& dispatched = std::get<Dispatched>(outcome);
  auto logger = log::target(kLogTarget);
  if (logger->should_log(spdlog::level::info)) logger->info("[realtime][promotion] response_queued source=scheduler");
  Json promoted = Json::object();
  promoted["question"] = dispatched.question;
  promoted["priority"] = dispatched.priority;
  commands::send(emit, kQuestionPromotedEvent, promoted);
  emit_listen_requests(emit, store);
}

// The context is taken by value, so the coroutine owns the session, the queue handle and the
// options across its suspensions.
asio::awaitable<void> run_request_scheduler(SchedulerContext context) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(context.options.scheduler_period);
    boost::system::error_code ignored;
    // The error goes into a variable instead of being thrown, so a wait that ends early just leads
    // to the next tick.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    auto ticked = context.session->with([&](SessionRecord& r) {
      // Checked before the tick and under the same lock, so a task left over from an earlier
      // connection ends without touching the requests of the one that replaced it.
      if (!same_queue(r.sender, context.own_sender)) return false;
      scheduler_tick(r, context.emit, context.options, std::chrono::steady_clock::now());
      return true;
    });
    if (!ticked.ok() || !ticked.value()) co_return;
  }
}

}  // namespace kiru::realtime
