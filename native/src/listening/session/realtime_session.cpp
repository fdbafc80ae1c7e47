/*
 * Opens, pauses, resumes and stops a listening session, and clears up when its connection ends.
 * Opening goes through fixed steps under one start lock: end a running audio check, refuse a
 * second session, fetch the user, mint a secret, connect, fill the record, start the capture, and
 * last the answering tasks and the link. These parts share one session record behind a lock and
 * one outgoing queue, and comparing that queue with the record's sender tells whether a late
 * callback still belongs to the current connection. Both a stop and a lost connection take the
 * reservation id out of the record under the lock, so the same usage is handed over by one of them
 * at most.
 */
#include "listening/session/realtime_session.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/encoding/text.h"
#include "core/logging/log.h"
#include "library/documents/document_context.h"
#include "listening/answering/answer_scheduler.h"
#include "listening/answering/end_of_turn.h"
#include "listening/audio/helper_process.h"
#include "listening/audio/session_audio_sink.h"
#include "listening/follow_ups.h"
#include "listening/instructions.h"
#include "listening/memory/listen_context_commands.h"
#include "listening/memory/listen_context_json.h"
#include "listening/requests.h"
#include "listening/server_events.h"
#include "listening/transcript.h"
#include "listening/transport/outgoing_queue.h"
#include "listening/transport/websocket_link.h"
#include "net/api_base.h"
#include "net/body_pipe.h"
#include "net/error_text.h"
#include "net/http_client.h"
#include "shell/command_params.h"

namespace kiru::realtime {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

auto logger() { return log::target(kLogTarget); }

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Gives the log a fixed set of words: no context or no mode counts as "free", and a mode outside
// the known three becomes "other" and is not written out.
std::string mode_label(const std::optional<ListenContext>& context) {
  if (!context || !context->mode || *context->mode == "free") return "free";
  if (*context->mode == "interview" || *context->mode == "meeting") return *context->mode;
  return "other";
}

// Codes that mint returns unchanged as its error text. A refusal with any other code is described
// by its HTTP status.
constexpr std::string_view kKnownCodes[] = {
    "UNAUTHORIZED",        "FORBIDDEN",           "QUOTA_EXCEEDED",        "VALIDATION_ERROR",
    "PAYLOAD_TOO_LARGE",   "RATE_LIMIT_EXCEEDED", "INTERNAL_SERVER_ERROR", "OPENAI_QUOTA_EXCEEDED",
    "OPENAI_ACCESS_FORBIDDEN", "OPENAI_API_KEY_UNAUTHORIZED", "OPENAI_REALTIME_SESSION_ERROR"};

// The match is exact, upper and lower case included. A header with a byte outside tab and
// printable ASCII is given up before it is compared.
std::optional<std::string> classify_error_code(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  for (const char c : *header)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return std::nullopt;
  for (auto code : kKnownCodes)
    if (*header == code) return std::string(code);
  return std::nullopt;
}

// Escapes quotes, backslashes and control characters, so the value stays on one log line and an
// absent one differs from an empty one. The value a"b comes out as Some("a\"b"), no value as None.
std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (const char c : *value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\")";
}

// What a successful mint gives: a secret that is not empty, and a reservation id only when the
// reply holds one as a string.
struct Minted {
  std::string secret;
  std::optional<std::string> reservation;
};

// The mint: one request, its head and body each within what is left of the
// limit; a refused reply is dropped unread.
asio::awaitable<Result<Minted>> mint(const SessionHost& host, const std::string& token, const nlohmann::json& body) {
  auto log = logger();
  const auto started = Clock::now();
  auto request = backend::Request::to_backend("POST", kMintPath).bearer(token).json(body);
  auto pipe = chat::start_transfer(std::move(request), co_await asio::this_coro::executor);
  chat::PipeCloser closer{pipe};
  const auto deadline = started + host.options.mint_limit;
  // Worked out anew at each call, against one deadline for the whole mint. With a limit of 10,000
  // ms and 7,000 ms spent on the head, the next read of the body gets 3,000 ms; after the deadline
  // it gets 0 and not a negative wait.
  auto left = [&] { return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), std::chrono::milliseconds(0)); };

  auto wait = co_await chat::wait_for_head(*pipe, left());
  if (wait.outcome == chat::HeadWait::Outcome::Expired) {
    log->warn("[realtime][start] stage=mint outcome=transport_failed timeout=true connect=false elapsed_ms={} (no reply within {} ms)",
              elapsed_ms(started), host.options.mint_limit.count());
    co_return error(std::string(chat::kNoHeadInTime));
  }
  if (wait.outcome == chat::HeadWait::Outcome::Failed) {
    log->warn("[realtime][start] stage=mint outcome=transport_failed timeout={} connect={} elapsed_ms={}", wait.failure.timed_out,
              wait.failure.while_connecting, elapsed_ms(started));
    co_return error(wait.failure.message);
  }
  const auto& head = wait.head;
  if (!head.success()) {
    const auto code = classify_error_code(head.header(backend::kErrorCodeHeader));
    log->warn("[realtime][start] stage=mint outcome=rejected status={} code={} elapsed_ms={}", head.status,
              code.value_or("UNKNOWN"), elapsed_ms(started));
    // A known code is returned alone, so a caller can compare it as it is. Otherwise the text
    // names the status, for example "Realtime session request failed: 404 Not Found".
    if (code) co_return error(*code);
    co_return error("Realtime session request failed: " + std::to_string(head.status) + " " +
                    std::string(backend::reason_phrase(head.status)));
  }
  std::string text;
  for (;;) {
    auto piece = co_await pipe->next(left());
    // No piece at all means the time ran out while waiting, as opposed to a piece that reports an
    // error of the transfer.
    if (!piece) {
      log->warn("[realtime][start] stage=mint outcome=body_read_failed status={} timeout=true elapsed_ms={}", head.status,
                elapsed_ms(started));
      co_return error(std::string(chat::kNoHeadInTime));
    }
    if (piece->kind == chat::BodyPiece::Kind::End) break;
    if (piece->kind == chat::BodyPiece::Kind::Error) {
      log->warn("[realtime][start] stage=mint outcome=body_read_failed status={} timeout={} elapsed_ms={}", head.status,
                piece->timed_out, elapsed_ms(started));
      co_return error(piece->text);
    }
    if (piece->kind != chat::BodyPiece::Kind::Bytes) continue;
    // Tested before the piece is added, so the collected text never exceeds the limit. A reply of
    // exactly that size still passes.
    if (text.size() + piece->text.size() > host.options.max_mint_reply) {
      log->warn("[realtime][start] stage=mint outcome=body_read_failed status={} timeout=false elapsed_ms={}", head.status,
                elapsed_ms(started));
      co_return error(std::string(backend::kBodyTooLarge));
    }
    text += piece->text;
  }
  const auto reply = nlohmann::json::parse(text, nullptr, false);
  if (reply.is_discarded()) {
    log->warn("[realtime][start] stage=mint outcome=invalid_json status={} elapsed_ms={}", head.status, elapsed_ms(started));
    co_return error(std::string(kInvalidJsonPayload));
  }
  // The secret may be a plain string or an object with a "value", inside "session" or at the top
  // level. The pointer to "value" comes before its parent: when client_secret is a string, that
  // first pointer is absent and the second one finds it. A pointer that is present but leads to an
  // empty or non-string value ends the search without a secret.
  std::optional<std::string> secret;
  for (const char* pointer : {"/session/client_secret/value", "/session/client_secret", "/client_secret/value", "/client_secret"}) {
    const nlohmann::json::json_pointer ptr(pointer);
    if (!reply.is_object() || !reply.contains(ptr)) continue;
    const auto& found = reply.at(ptr);
    if (found.is_string() && !found.get_ref<const std::string&>().empty()) secret = found.get<std::string>();
    break;  // the first present pointer decides
  }
  if (!secret) {
    log->warn("[realtime][start] stage=mint outcome=missing_secret elapsed_ms={}", elapsed_ms(started));
    co_return error(std::string(kMissingSecret));
  }
  // The reservation is optional: when it is missing or not a string the mint still succeeds, and
  // the session runs without reporting its usage.
  Minted minted{std::move(*secret), std::nullopt};
  if (reply.is_object() && reply.contains("reservationId") && reply["reservationId"].is_string())
    minted.reservation = reply["reservationId"].get<std::string>();
  log->info("[realtime][start] stage=mint outcome=ready elapsed_ms={}", elapsed_ms(started));
  co_return minted;
}

// What a connection's end needs once the link has gone.
struct EndContext {
  std::shared_ptr<SharedSession> session;
  std::shared_ptr<OutgoingQueue> own_sender;
  commands::EventEmitter emit;
  SessionAccount account;
  RealtimeOptions options;
};

asio::awaitable<void> hand_over_usage(SessionAccount account, std::string reservation, std::uint64_t total,
                                      std::string_view target, std::string_view failure_format) {
  // Without this function there is nowhere to record the total, and the coroutine ends quietly. A
  // failure further down is only logged, so a stop or a disconnect is never held to have failed
  // because of it.
  if (!account.raise_usage_total) co_return;
  // Each awaited call is made first: its argument temporaries then end
  // before the suspension.
  auto raising = account.raise_usage_total(backend::api_base_url(), std::move(reservation), total);
  auto raised = co_await std::move(raising);
  if (!raised) {
    auto log = log::target(target);
    // The format comes in as an argument, hence fmt::runtime, and needs a single {} for the error
    // text. The end of a connection logs its failure as an error, a user's stop as a warning.
    if (target == kTransportLogTarget)
      log->error(fmt::runtime(failure_format), raised.error());
    else
      log->warn(fmt::runtime(failure_format), raised.error());
  }
}

// The session total after a response, recorded for its reservation.
asio::awaitable<void> report_response_usage(SessionAccount account, std::string reservation, std::uint64_t total) {
  // The total covers the session so far and not one response: after responses of 500 and 300
  // tokens the calls carry 500 and then 800.
  if (!account.raise_usage_total) co_return;
  auto raising = account.raise_usage_total(backend::api_base_url(), std::move(reservation), total);
  auto raised = co_await std::move(raising);
  if (raised)
    logger()->info("[realtime][usage] local_report_saved total={}", total);
  else
    logger()->error("[realtime][usage] local_record_failed: {}", raised.error());
}

// What follows a full end off the lock: the usage handed over, the killed
// helper reaped.
asio::awaitable<void> after_connection(SessionAccount account, std::optional<std::string> reservation, std::uint64_t total,
                                       std::shared_ptr<HelperProcess> helper, std::chrono::milliseconds wait) {
  // The arguments are held by value because this runs detached, after end_connection has already
  // returned.
  if (reservation) {
    auto handing = hand_over_usage(account, *reservation, total, kTransportLogTarget, "[realtime][usage] local_record_failed: {}");
    co_await std::move(handing);
  }
  auto reaping = wait_helper_exit(std::move(helper), wait);
  co_await std::move(reaping);
}

// The end of a connection, on the link's strand: a quiet end when the record
// holds another connection (or none), a full end otherwise.
void end_connection(const std::shared_ptr<EndContext>& c, std::string_view why, asio::any_io_executor io) {
  // Filled under the lock and used once it is released, so killing the helper and reporting the
  // usage do not hold up others who need the record.
  std::shared_ptr<HelperProcess> helper;
  std::optional<std::string> reservation;
  std::uint64_t total = 0;
  auto ended = c->session->with([&](SessionRecord& r) {
    if (!same_queue(r.sender, c->own_sender)) return false;
    r.is_active = false;
    r.paused = false;
    r.answer_streaming = false;
    r.response_pending = false;
    settle_requests(r.request_store);
    // With the sender gone, later callbacks of this connection no longer match the record and
    // leave it alone.
    r.sender.reset();
    const bool closing = r.closing;
    helper = std::move(r.helper_process);
    r.helper_process.reset();
    // Taken out and not copied, so a stop that follows finds no reservation and does not hand over
    // the same total again.
    reservation = std::exchange(r.reservation_id, std::nullopt);
    if (reservation) total = r.usage_total;
    log::target(kTransportLogTarget)->warn("[realtime][transport] disconnected reason={}", why);
    emit_listen_requests(c->emit, r.request_store);
    // The interruption is announced only when the record was not marked as closing; the disconnect
    // event follows in both cases.
    if (!closing) commands::send(c->emit, kTransportInterruptedEvent, nullptr);
    commands::send(c->emit, kDisconnectedEvent, nullptr);
    return true;
  });
  // Released on a quiet end too: the link's callback holds this context, and through it would
  // otherwise keep the queue alive.
  c->own_sender.reset();
  // Nothing was taken from the record when the lock failed or the connection was not the current
  // one, so there is nothing to clear up.
  if (!ended.ok() || !*ended) return;
  // The kill happens at once, the wait for the exit in the spawned task, so the link's strand is
  // not blocked for the length of helper_exit_wait.
  if (helper) helper->kill();
  asio::co_spawn(io, after_connection(c->account, std::move(reservation), total, std::move(helper), c->options.helper_exit_wait),
                 asio::detached);
}

}  // namespace

Result<SessionHost> SessionHostParam::read(const commands::Call& call) const {
  // The registry and the I/O context are both dereferenced below, so a call without either of them
  // ends here.
  if (!call.host.state || !call.host.io) return error(std::string(commands::kNoApplication));
  auto& registry = *call.host.state;
  SessionHost host;
  host.realtime = registry.get<RealtimeState>();
  host.checks = registry.get<AudioCheckState>();
  host.contexts = registry.get<ListenContextStore>();
  // These three states are required, and the error names the one that is absent. `resume` and
  // `captures` may stay empty; open_realtime_session tests them before use.
  if (!host.realtime) return error(commands::state_not_managed("state", call.command));
  if (!host.checks) return error(commands::state_not_managed("audio_check", call.command));
  if (!host.contexts) return error(commands::state_not_managed("listen_context", call.command));
  host.resume = registry.get<db::ResumeDb>();
  host.captures = registry.get<AudioCaptures>();
  // Without registered options the defaults of SessionHost stay in force.
  if (auto options = registry.get<RealtimeOptions>()) host.options = *options;
  // A registered origin goes first; only without one is the override looked up. When that gives
  // nothing either, the default endpoint is used at connect time.
  if (auto origin = registry.get<RealtimeOrigin>())
    host.origin = origin->origin;
  else
    host.origin = realtime_origin_override();
  auto emit = commands::EventsParam{}.read(call);
  // A call without an emitter is still accepted, and host.emit then keeps its initial value.
  if (emit.ok()) host.emit = std::move(emit.value());
  host.io = call.host.io->get_executor();
  host.registry = call.host.state;
  return host;
}

// Changes the store without locking, so the callers run it inside the session lock. The generating
// request is ended first as not completed, then the promotion is dropped and the queued requests
// are put back.
void settle_requests(RequestStore& store) {
  (void)finish_generating_request(store, false);
  store.promoted_request_id.reset();
  for (auto& request : store.requests) {
    if (request.status != ListenRequestStatus::Queued) continue;
    // A generation id shows that an answer was started before, so the request goes back to
    // Incomplete; one that never had a generation becomes Available again. The version rises only
    // for requests changed here.
    request.status = request.generation_id ? ListenRequestStatus::Incomplete : ListenRequestStatus::Available;
    ++request.version;
  }
}

void emit_listen_requests(const commands::EventEmitter& emit, const RequestStore& store) {
  commands::send(emit, kRequestsEvent, requests_json(store));
}

asio::awaitable<Result<void>> stop_audio_check_inner(std::shared_ptr<SharedSession> record, RealtimeOptions options) {
  std::shared_ptr<HelperProcess> helper;
  auto stopped = record->with([&](SessionRecord& r) {
    r.is_active = false;
    if (r.audio_check) {
      r.audio_check->active = false;
      r.audio_check->level = 0.0;
    }
    // The helper is moved out under the lock and killed outside it, which also leaves a second
    // caller nothing to kill.
    helper = std::exchange(r.helper_process, nullptr);
  });
  if (!stopped) co_return error(stopped.error());
  if (helper) {
    helper->kill();
    auto reaping = wait_helper_exit(std::move(helper), options.helper_exit_wait);
    co_await std::move(reaping);
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Looks at capture_ended at most check_stop_polls times, with a pause after each look that finds
  // it unset. With 20 looks and 50 ms between them, the pending error comes after about one
  // second.
  for (int look = 0; look < options.check_stop_polls; ++look) {
    auto ended = record->with([](SessionRecord& r) { return r.capture_ended; });
    if (!ended) co_return error(ended.error());
    if (*ended) co_return Result<void>{};
    timer.expires_after(options.check_stop_poll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return error(std::string(kCheckStopPending));
}

asio::awaitable<Result<void>> stop_running_audio_check(AudioCheckState& checks, RealtimeOptions options) {
  // The shared pointer is copied out, so the registry's lock is not held during the wait for the
  // check to end.
  auto record = checks.current.with([](std::optional<RegisteredAudioCheck>& current) {
    return current ? current->record : std::shared_ptr<SharedSession>();
  });
  if (!record) co_return error(record.error());
  // No registered check counts as stopped, so a start without one goes straight on.
  if (!*record) co_return Result<void>{};
  auto stopping = stop_audio_check_inner(std::move(*record), options);
  auto stopped = co_await std::move(stopping);
  co_return stopped;
}

asio::awaitable<Result<void>> open_realtime_session(SessionHost host, std::string token, std::optional<ListenContext> context_arg,
                                                    std::optional<std::string> audio_source) {
  auto log = logger();
  // 1. Held to the end on every path: starts and audio checks never interleave.
  auto start_guard = co_await host.checks->start_lock.async_lock(asio::use_awaitable);

  // An audio check that could not be stopped ends the start here, before anything is requested or
  // connected.
  if (auto stopped = co_await stop_running_audio_check(*host.checks, host.options); !stopped) co_return stopped;

  // A second start fails here, before any network request. The start lock keeps other starts out
  // until is_active is set further down, so the result of this look still holds then.
  auto idle = host.realtime->session->with([](SessionRecord& r) -> Result<void> {
    if (r.is_active) return error(std::string(kSessionAlreadyActive));
    return {};
  });
  if (!idle) co_return idle;

  std::optional<ListenContext> context = std::move(context_arg);
  // The context passed in takes precedence; the stored one is copied only when none was given. If
  // both are absent, the session runs without a context.
  if (!context) {
    auto stored = host.contexts->with([](std::optional<ListenContext>& s) { return s; });
    if (!stored) co_return error(stored.error());
    context = std::move(stored.value());
  }
  std::optional<std::string> documents;
  // Documents are read only for a mode that uses them and when the database is there. Otherwise
  // this stays empty and the instructions are built without them.
  if (mode_uses_documents(context) && host.resume) documents = resume::build_document_context(*host.resume);
  const std::string instructions = build_listen_instructions(context, documents);

  log->info("[realtime][start] stage=auth outcome=started mode={} version=1.2.1", mode_label(context));
  const auto auth_started = Clock::now();
  if (!host.account.fetch_session_user) co_return error(std::string(commands::kNoApplication));
  auto fetching = host.account.fetch_session_user(token);
  auto user = co_await std::move(fetching);
  if (!user) {
    log->warn("[realtime][start] stage=auth outcome=failed elapsed_ms={}", elapsed_ms(auth_started));
    co_return error(user.error());
  }
  log->info("[realtime][start] stage=auth outcome=ready elapsed_ms={}", elapsed_ms(auth_started));
  const auto& user_json = user.value();
  // The owner id is needed to register the reservation, so a user without a non-empty string id
  // stops the start before a secret is minted.
  if (!user_json.is_object() || !user_json.contains("id") || !user_json["id"].is_string() ||
      user_json["id"].get_ref<const std::string&>().empty())
    co_return error(std::string(kMissingOwner));
  const std::string owner = user_json["id"].get<std::string>();

  // A plain map: its keys go out in ascending order.
  nlohmann::json body{{"model", std::string(kRealtimeModel)},
                      {"voice", "alloy"},
                      {"input_audio_format", "pcm16"},
                      {"output_audio_format", "pcm16"}};
  // The key is left out when there are no instructions, so an empty text is never sent.
  if (!instructions.empty()) body["instructions"] = instructions;
  // Counting the characters and serialising the body serve the log line alone, so both are skipped
  // when info is off.
  if (log->should_log(spdlog::level::info))
    log->info("[realtime][start] stage=mint outcome=started instructions_utf16={} request_bytes={}",
              text::utf16_length(instructions), body.dump().size());
  auto minted = co_await mint(host, token, body);
  if (!minted) co_return error(minted.error());
  log->info("[realtime][usage] Session mint — reservationId reçu: {}", debug_optional(minted->reservation));

  // Registered before the connection is made: a failure ends the start while no socket is open and
  // the record is still untouched. Without a reservation the step is skipped.
  if (minted->reservation) {
    if (!host.account.register_usage_reservation) co_return error(std::string(commands::kNoApplication));
    auto registering = host.account.register_usage_reservation(backend::api_base_url(), owner, *minted->reservation);
    auto registered = co_await std::move(registering);
    if (!registered) co_return registered;
  }

  // The secret travels as a header value, and characters such as line breaks cannot go there, so
  // it is refused before connecting.
  if (!valid_header_value(minted->secret)) co_return error(std::string(kInvalidHeaderValue));
  log->info("[realtime][start] stage=websocket outcome=connecting");
  const auto ws_started = Clock::now();
  auto endpoint = host.origin ? endpoint_for_origin(*host.origin) : Result<RealtimeEndpoint>(default_realtime_endpoint());
  if (!endpoint) {
    log->warn("[realtime][start] stage=websocket outcome=failed elapsed_ms={}", elapsed_ms(ws_started));
    co_return error("websocket_connect_failed: " + endpoint.error());
  }
  auto connecting = connect_realtime(host.io, std::move(endpoint.value()), minted->secret, host.options);
  auto connected = co_await std::move(connecting);
  // The result is either a failure or a link. After this block returns, std::get for the link
  // cannot throw.
  if (auto* failure = std::get_if<ConnectFailure>(&connected)) {
    if (failure->timed_out)
      log->warn("[realtime][start] stage=websocket outcome=failed elapsed_ms={} (no connection within {} ms)", elapsed_ms(ws_started),
                host.options.connect_limit.count());
    else
      log->warn("[realtime][start] stage=websocket outcome=failed elapsed_ms={}", elapsed_ms(ws_started));
    co_return error("websocket_connect_failed: " + failure->message);
  }
  auto link = std::get<std::shared_ptr<RealtimeLink>>(std::move(connected));
  log->info("[realtime][start] stage=websocket outcome=connected elapsed_ms={}", elapsed_ms(ws_started));
  // This pointer is the identity of the connection. The record, the audio sink, both answering
  // tasks and the link's callbacks get the same one, and comparing it with the record's sender
  // reveals work left over from an earlier connection.
  auto queue = std::make_shared<OutgoingQueue>();

  const std::vector<std::string> languages =
      context && context->spoken_languages ? *context->spoken_languages : std::vector<std::string>{};
  // The fields change in one locked step, so nobody sees the new sender next to the old session's
  // transcript or turn.
  auto set_up = host.realtime->session->with([&](SessionRecord& r) {
    r.is_active = true;
    r.closing = false;
    r.turn_answer_pending = false;
    r.spoken_languages = languages;
    r.sender = queue;
    r.session_token = token;
    r.reservation_id = minted->reservation;
    // Starts at 0 together with the new reservation; otherwise tokens of the previous session
    // would be reported under the new id.
    r.usage_total = 0;
    r.debug_metrics = DebugMetrics{};
    r.transcript_segments.clear();
    // The previous session's lines go too: else the new session's recent
    // transcript would show them as if just heard.
    r.transcript_lines.clear();
    r.turn_parts.clear();
    r.turn_history.clear();
    r.turn_last_activity.reset();
    r.speech_active = false;
    r.turn_overflow = false;
    // Requests outlive a stop, because stop_realtime_session keeps them for the UI. They go here,
    // when the next session begins.
    r.request_store = RequestStore{};
    r.item_order = {};
    r.final_items = {};
    r.context_json = context_json_text(context);
    r.instructions = instructions;
    r.document_context = documents;
    r.max_output_tokens = context ? max_output_tokens_for(*context) : 420;
  });
  if (!set_up) co_return set_up;

  // The configuration is the first message on the wire.
  (void)queue->push_text(build_session_update(instructions, languages).dump());

  // Only this one value selects system audio. No source, or any other text, means the microphone.
  const bool system = audio_source && *audio_source == kSystemAudioSource;
  auto sink = std::make_shared<SessionAudioSink>(host.realtime->session, queue,
                                                 system ? CaptureKind::System : CaptureKind::Microphone, host.emit);
  // Begins as an error, so a host without captures, or without the function for the chosen source,
  // reaches the failure branch below with no test of its own.
  Result<void> capture = error(std::string(kNoAudioCaptures));
  if (host.captures) {
    if (system && host.captures->spawn_audiotee) {
      SystemAudioOptions options;
      options.no_signal_after = host.options.capture_no_signal_after;
      options.io = host.io;
      capture = host.captures->spawn_audiotee(sink, options);
    } else if (!system && host.captures->start_mic_capture) {
      capture = host.captures->start_mic_capture(sink, MicCaptureOptions{host.options.capture_idle_wait, host.options.capture_no_signal_after});
    }
  }
  if (!capture) {
    if (system)
      log->error("Échec du démarrage d'audiotee (audio système): {}", capture.error());
    else
      log->error("Échec du démarrage de la capture micro native: {}", capture.error());
    (void)host.realtime->session->with([&](SessionRecord& r) {
      // Takes back what the setup step put in the record: with is_active left true the next start
      // would be refused as already active. The link has not been run yet, so no callback does
      // this instead.
      r.is_active = false;
      r.sender.reset();
    });
    // The caller gets a fixed text for the chosen source, while the cause is kept in the log.
    co_return error(std::string(system ? kSystemStartFailed : kMicStartFailed));
  }

  // Sent once the connection and the capture are both up, so a start that fails on the way is
  // never shown as connected.
  commands::send(host.emit, kConnectedEvent, nullptr);

  // The answering tasks (the request scheduler, then the end-of-turn task)
  // start here, before the transport, each with its own handle of `queue`.
  asio::co_spawn(host.io, run_request_scheduler(SchedulerContext{host.realtime->session, queue, host.emit, host.options}),
                 asio::detached);
  asio::co_spawn(host.io, run_end_of_turn(EndOfTurnContext{host.realtime->session, queue, host.emit, host.options}),
                 asio::detached);

  // Shared and not copied, because end_connection clears own_sender in it, and that has to reach
  // the one context the callback holds.
  auto end = std::make_shared<EndContext>(EndContext{host.realtime->session, queue, host.emit, host.account, host.options});
  ServerEventContext events{host.realtime->session, queue, instructions, host.emit, EventClocks::system(), host.options,
                            [account = host.account, io = host.io](std::string reservation, std::uint64_t total) {
                              // The event handler is a plain function and cannot await, so the
                              // report runs as its own task. The account is captured by value
                              // because it must last as long as the link.
                              asio::co_spawn(io, report_response_usage(account, std::move(reservation), total), asio::detached);
                            }};
  // Separate copies for the callbacks, which outlive this coroutine and its `host`.
  auto session = host.realtime->session;
  auto io = host.io;
  // Comes last on purpose: frames may arrive from here on, and their handlers compare the record's
  // sender with this queue, so both must be in place.
  link->run(queue, LinkHandlers{
                       [events](std::string_view text) { handle_server_event(events, text); },
                       [session, queue_id = std::weak_ptr<OutgoingQueue>(queue)] {
                         // Tells the link whether the record still holds its queue. The weak
                         // pointer keeps this callback from prolonging the queue's life, and the
                         // test for a non-empty sender prevents an expired pointer from matching
                         // an empty one.
                         auto sender = session->with([](SessionRecord& r) { return r.sender; });
                         return sender.ok() && sender.value() && sender.value() == queue_id.lock();
                       },
                       [end, io](std::string_view why) { end_connection(end, why, io); },
                   });
  co_return Result<void>{};
}

asio::awaitable<Result<void>> stop_realtime_session(SessionHost host) {
  std::optional<std::string> reservation;
  std::uint64_t total = 0;
  auto stopped = host.realtime->session->with([&](SessionRecord& r) {
    // The link is asked to close through its queue. By the time it ends, the record has been
    // replaced and no longer holds that queue, so end_connection does nothing more and the
    // disconnect event is not sent twice.
    if (r.sender) (void)r.sender->push(OutgoingClose{});
    if (auto helper = std::exchange(r.helper_process, nullptr)) kill_and_release(std::move(helper));
    // Read before the record is replaced below. Stopping a session that was not active still
    // resets the record, but announces no disconnect.
    const bool was_active = r.is_active;
    reservation = std::exchange(r.reservation_id, std::nullopt);
    total = r.usage_total;
    settle_requests(r.request_store);
    emit_listen_requests(host.emit, r.request_store);
    // The requests are settled and sent to the UI first, then set aside while the rest of the
    // record returns to its defaults, so their answers stay readable after the stop.
    RequestStore kept = std::move(r.request_store);
    r = SessionRecord{};
    r.request_store = std::move(kept);
    if (was_active) commands::send(host.emit, kDisconnectedEvent, nullptr);
  });
  if (!stopped) co_return stopped;
  // Done after the lock is released, since recording the usage may take time. A failure is logged
  // and the stop still succeeds.
  if (reservation) {
    auto handing = hand_over_usage(host.account, *reservation, total, kLogTarget, "[realtime] Échec du reporting d'usage réel: {}");
    co_await std::move(handing);
  }
  co_return Result<void>{};
}

Result<void> pause_realtime_session(RealtimeState& realtime, commands::EventEmitter emit) {
  return realtime.session->with([&](SessionRecord& r) {
    r.paused = true;
    // The parts spoken before the pause are committed now, because later speech and transcription
    // events leave the turn alone while `paused` is set.
    commit_turn_parts(r);
    r.turn_answer_pending = false;
    ++r.generation;
    // The running answer ends as not completed. Its response.done may still arrive later, and its
    // tokens are counted even then.
    if (auto finished = finish_generating_request(r.request_store, false)) emit_request_updated(emit, *finished);
    if (r.sender) {
      // The cancel is sent only while a response is pending, so the flag must be read before it is
      // cleared below. The audio buffer is cleared in either case.
      if (r.response_pending) (void)r.sender->push_text(nlohmann::json{{"type", "response.cancel"}}.dump());
      (void)r.sender->push_text(nlohmann::json{{"type", "input_audio_buffer.clear"}}.dump());
    }
    r.response_pending = false;
    r.response_sent_at.reset();
    // The UI is told of an interruption only when it had been told of a start; an answer without a
    // first fragment ends silently.
    if (r.answer_streaming) {
      r.answer_streaming = false;
      r.answer_text.clear();
      commands::send(emit, kAnswerInterruptedEvent, nullptr);
    }
  });
}

// Lifts the flag and nothing else: the answer and the turn ended by the pause are not brought
// back, and the next start of speech adds to the turn again.
Result<void> resume_realtime_session(RealtimeState& realtime) {
  return realtime.session->with([](SessionRecord& r) { r.paused = false; });
}

}  // namespace kiru::realtime
