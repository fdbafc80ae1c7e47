/*
 * Applies the session record's rules to what a capture reports. Most calls decide under the
 * record's lock, then emit events or push to the queue once it is released. The locked steps here
 * test current() first, comparing the record's sender with the one the capture began under. For a
 * live session, audio goes from frame() through level measurement and encoding to the outgoing
 * queue, and a breakdown goes through failed() to an event and a close request.
 */
#include "listening/audio/session_audio_sink.h"

#include <chrono>
#include <string>
#include <utility>

#include "core/logging/log.h"
#include "listening/audio/audio_captures.h"
#include "listening/audio/audio_chunks.h"
#include "listening/audio/helper_process.h"
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {
namespace {

constexpr double kDetectedLevel = 0.005;
constexpr std::string_view kHelperTag = "audiotee: ";

auto logger() { return log::target(kCaptureLogTarget); }

std::string tagged(CaptureKind kind, std::string_view text) {
  return std::string(kind == CaptureKind::System ? kHelperTag : kMicLogTag).append(text);
}

}  // namespace

SessionAudioSink::SessionAudioSink(std::shared_ptr<SharedSession> record, std::shared_ptr<OutgoingQueue> started_under,
                                   CaptureKind kind, commands::EventEmitter emit)
    : record_(std::move(record)), started_under_(std::move(started_under)), kind_(kind), emit_(std::move(emit)) {}

SinkAnswer SessionAudioSink::frame(std::span<const std::uint8_t> bytes) {
  enum class Next { Stop, Drop, Send };
  std::shared_ptr<OutgoingQueue> sender;
  // A piece of 0 or 1 byte holds no sample, so no level is computed from it. In a live session it
  // is still forwarded.
  const bool whole_samples = bytes.size() >= 2;
  auto next = record_->with([&](SessionRecord& r) {
    if (!current(r)) return Next::Stop;
    if (!r.is_active) {
      if (kind_ == CaptureKind::System) logger()->warn("audiotee: chunk ignoré, session is_active=false");
      return Next::Stop;
    }
    // Pause is tested before the check and the sender: paused audio is neither measured nor sent
    // and does not refresh last_audio_at, yet the capture goes on.
    if (r.paused) return Next::Drop;
    if (r.audio_check) {
      // A check only measures; a piece without a whole sample tells nothing.
      if (whole_samples) {
        const double level = pcm_level(bytes);
        r.audio_check->received = true;
        r.audio_check->level = level;
        // Set but never cleared here, so one loud enough piece counts even if silence follows; a
        // level of exactly 0.005 is enough.
        if (level >= kDetectedLevel) r.audio_check->detected = true;
        r.last_audio_at = std::chrono::steady_clock::now();
      }
      return Next::Drop;
    }
    // Reached only when the capture itself started without a sender, since current() has already
    // matched the two.
    if (!r.sender) {
      if (kind_ == CaptureKind::System) logger()->warn("audiotee: chunk ignoré, pas de ws_sender");
      return Next::Drop;
    }
    // The clone keeps the queue alive after the lock is released, even if the session drops its
    // own handle meanwhile.
    sender = r.sender;
    // Marks the arrival of audio, before the push and whether or not it succeeds.
    r.last_audio_at = std::chrono::steady_clock::now();
    return Next::Send;
  });
  // A record that cannot be locked is treated like a finished capture.
  if (!next.ok() || *next == Next::Stop) return SinkAnswer::Stop;
  if (*next == Next::Drop) return SinkAnswer::Continue;
  // Measuring, encoding and sending happen off the lock, on the clone.
  if (whole_samples) emit_mic_level(emit_, pcm_level(bytes));
  if (!sender->push_text(append_event_for_pcm(bytes))) {
    logger()->warn(tagged(kind_, "échec d'envoi sur le WebSocket"));
    return SinkAnswer::Stop;
  }
  return SinkAnswer::Continue;
}

SinkAnswer SessionAudioSink::idle() {
  // Pause is not looked at, so a paused session keeps its capture waiting.
  auto going = record_->with([&](SessionRecord& r) { return current(r) && r.is_active; });
  return going.ok() && *going ? SinkAnswer::Continue : SinkAnswer::Stop;
}

void SessionAudioSink::no_signal() {
  if (kind_ == CaptureKind::System)
    logger()->warn(
        "audiotee: aucun audio reçu après 5s — capture système probablement bloquée (permission \"Screen & System Audio "
        "Recording\" refusée ?)");
  else
    logger()->warn(tagged(kind_, "aucun audio micro reçu après 5s — le device par défaut ne délivre peut-être aucun échantillon"));
  // The warning is logged in any case, but the event goes out only for a current session that is
  // not a check.
  auto live = record_->with([&](SessionRecord& r) { return current(r) && !r.audio_check.has_value(); });
  if (live.ok() && *live)
    commands::send(emit_, kind_ == CaptureKind::System ? kSystemNoSignalEvent : kMicNoSignalEvent, nullptr);
}

void SessionAudioSink::failed() {
  // An audio check handled here gets neither the event nor the close below.
  if (fail_audio_check(*record_)) return;
  std::shared_ptr<OutgoingQueue> sender;
  auto was_active = record_->with([&](SessionRecord& r) {
    if (!current(r)) return false;  // an older session's capture: not ours to end
    // Raised under the same lock that copies the sender, hence before the close request can reach
    // the writer.
    r.closing = true;
    sender = r.sender;
    return r.is_active;
  });
  if (!was_active.ok() || !*was_active) return;
  if (kind_ == CaptureKind::System) {
    logger()->warn("audiotee: capture système terminée de façon inattendue pendant une session active");
    commands::send(emit_, kSystemCaptureDiedEvent, nullptr);
  } else {
    logger()->warn(tagged(kind_, "capture micro native indisponible, session arrêtée"));
    commands::send(emit_, kMicCaptureFailedEvent, nullptr);
  }
  // The writer closes the connection on it; `closing` keeps the transport
  // from announcing an interruption.
  if (sender) (void)sender->push(OutgoingClose{});
}

std::optional<std::string> SessionAudioSink::keep_helper(std::shared_ptr<HelperProcess> helper) {
  std::shared_ptr<HelperProcess> replaced;
  // When the record has moved on, the lambda returns before moving `helper`, so the handle is
  // still here to be killed.
  bool ours = true;
  auto kept = record_->with([&](SessionRecord& r) {
    if (!current(r)) {
      ours = false;
      return;
    }
    // The old handle is only swapped out under the lock; killing it waits until the lock is
    // released.
    replaced = std::exchange(r.helper_process, std::move(helper));
  });
  if (!kept.ok()) return kept.error();
  // A helper nobody would stop any more: killed here, reaped in the background.
  if (!ours) kill_and_release(std::move(helper));
  if (replaced) kill_and_release(std::move(replaced));
  return std::nullopt;
}

void SessionAudioSink::ended() {
  // The exchange lets one call through, even if two arrive together.
  if (ended_.exchange(true)) return;
  (void)record_->with([&](SessionRecord& r) {
    if (!current(r)) return;
    // A check still active when its capture ends can get no more audio, so it is marked failed.
    // One already inactive keeps its result.
    if (r.is_active && r.audio_check) {
      r.audio_check->active = false;
      r.audio_check->failed = true;
    }
    r.capture_ended = true;
  });
}

}  // namespace kiru::realtime
