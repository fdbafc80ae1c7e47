/*
 * Runs a capture against a session record of its own, so a caller can poll whether sound arrives
 * without opening a session. A start takes the start lock, refuses while a session is active,
 * stops the previous check, registers the new record and only then hands the capture a sink over
 * it. Status reads that same record under the caller's identifier. Stop and timeout both end in
 * stop_audio_check_inner: one finds the record by identifier, the other holds it directly.
 */
#include "listening/audio_check/audio_check.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "listening/audio/audio_chunks.h"
#include "listening/audio/session_audio_sink.h"

namespace kiru::realtime {
namespace asio = boost::asio;

namespace {

// audio_check has to be set here, since audio_check_status answers audio_check_not_found for a
// record without it.
std::shared_ptr<SharedSession> private_check_record() {
  auto record = std::make_shared<SharedSession>();
  (void)record->with([](SessionRecord& r) {
    r.is_active = true;
    r.audio_check = AudioCheckStatus{0.0, true, false, false, false};
  });
  return record;
}

}  // namespace

asio::awaitable<Result<void>> start_audio_check(SessionHost host, AudioCheckOptions check_options, std::string id,
                                                std::string source) {
  // Held until the answer: check starts and session starts never interleave.
  auto start_guard = co_await host.checks->start_lock.async_lock(asio::use_awaitable);
  const bool system = source == kSystemAudioSource;
  if (!system && source != kMicCheckSource) co_return error(std::string(kInvalidAudioSource));

  // start_lock is still held, so no session start can slip in between this look and the
  // registration below.
  auto idle = host.realtime->session->with([](SessionRecord& r) -> Result<void> {
    if (r.is_active) return error(std::string(kCheckSessionActive));
    return {};
  });
  if (!idle) co_return idle;

  if (auto stopped = co_await stop_running_audio_check(*host.checks, host.options); !stopped) co_return stopped;

  auto record = private_check_record();
  // Registered before the capture starts, so a start that fails still leaves a record to ask
  // about. With "a" registered, starting "b" makes later status calls for "a" answer
  // audio_check_replaced.
  auto registered = host.checks->current.with([&](std::optional<RegisteredAudioCheck>& current) {
    current = RegisteredAudioCheck{id, record};
  });
  if (!registered) co_return registered;

  auto sink = std::make_shared<SessionAudioSink>(record, nullptr, system ? CaptureKind::System : CaptureKind::Microphone,
                                                 host.emit);
  // Stays the answer when there are no captures or the function for the chosen source is not set.
  Result<void> started = error(std::string(kNoAudioCaptures));
  if (host.captures && system && host.captures->spawn_audiotee) {
    SystemAudioOptions options;
    options.no_signal_after = host.options.capture_no_signal_after;
    options.io = host.io;
    started = host.captures->spawn_audiotee(std::move(sink), options);
  } else if (host.captures && !system && host.captures->start_mic_capture) {
    started = host.captures->start_mic_capture(std::move(sink),
                                               MicCaptureOptions{host.options.capture_idle_wait, host.options.capture_no_signal_after});
  }
  if (!started) {
    // Registered as failed, so its status shows why.
    (void)fail_audio_check(*record);
    (void)record->with([](SessionRecord& r) { r.capture_ended = true; });
    co_return started;
  }
  // Reached only after the capture has started. The timer holds the record, not the identifier, so
  // one left over from an earlier check cannot stop a later check that reuses the same id.
  asio::co_spawn(host.io, run_audio_check_timeout(record, host.options, check_options.timeout), asio::detached);
  co_return Result<void>{};
}

Result<Json> audio_check_status(AudioCheckState& checks, AudioCheckOptions check_options, std::string id) {
  return checks.current.with([&](std::optional<RegisteredAudioCheck>& current) -> Result<Json> {
    if (!current) return error(std::string(kAudioCheckNotFound));
    if (current->id != id) return error(std::string(kAudioCheckReplaced));
    // The record's lock inside `current`'s: the one order both are taken in.
    return current->record->with([&](SessionRecord& r) -> Result<Json> {
      if (!r.audio_check) return error(std::string(kAudioCheckNotFound));
      const auto now = std::chrono::steady_clock::now();
      // With the default 700 ms, a level last fed 500 ms ago is reported and one 900 ms old reads
      // 0.0, as does a record that has had no audio yet. The flags are reported whatever their
      // age.
      const bool fresh = r.last_audio_at && now - *r.last_audio_at <= check_options.level_fresh;
      Json status = Json::object();
      status["active"] = r.audio_check->active;
      status["received"] = r.audio_check->received;
      status["detected"] = r.audio_check->detected;
      status["level"] = fresh ? r.audio_check->level : 0.0;
      status["failed"] = r.audio_check->failed;
      return status;
    });
  });
}

asio::awaitable<Result<void>> stop_audio_check(SessionHost host, std::string id) {
  // Copies the pointer out, so current's lock is released before the stop is awaited. A null
  // pointer means no match, which is kept apart from a failure of the lock itself.
  auto record = host.checks->current.with([&](std::optional<RegisteredAudioCheck>& current) {
    return current && current->id == id ? current->record : std::shared_ptr<SharedSession>();
  });
  if (!record) co_return error(record.error());
  // An unknown or replaced identifier: nothing to stop.
  if (!*record) co_return Result<void>{};
  co_return co_await stop_audio_check_inner(std::move(*record), host.options);
}

asio::awaitable<void> run_audio_check_timeout(std::shared_ptr<SharedSession> record, RealtimeOptions options,
                                              std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  boost::system::error_code ec;
  // The timer's error goes into ec and is ignored, so a wait that ends early still leads to the
  // stop.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  (void)co_await stop_audio_check_inner(std::move(record), options);
}

}  // namespace kiru::realtime
