/*
 * Turns PCM into levels and append events, and keeps the session record in step with the capture.
 * PCM bytes are Base64-encoded and wrapped as event text; send_audio_chunk takes audio that is
 * already Base64, wraps it the same way and queues it on the session's sender. The record helpers
 * and send_audio_chunk do their work under the session lock.
 */
#include "listening/audio/audio_chunks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/encoding/base64.h"
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {

double audio_level(std::span<const std::int16_t> samples) {
  double sum = 0.0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  // The divisor is at least 1, so an empty span gives 0 and not 0/0. The cap below matters for
  // samples all at -32,768, whose ratio to 32,767 is just above 1.
  const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1)));
  return std::min(rms / 32'767.0, 1.0);
}

double pcm_level(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  // The low byte comes first: 0x00, 0x40 is 0x4000, or 16,384, a level of about 0.5. Joining them
  // unsigned before the cast lets the top bit become the sign.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return audio_level(samples);
}

std::string append_event_text(std::string_view audio_base64) {
  // A plain map: "audio" before "type". Base64 needs no escaping, so the
  // usual case (every chunk of a session) is put together directly instead
  // of escaping ten thousand characters one by one; anything else goes
  // through the serializer.
  const bool plain = std::all_of(audio_base64.begin(), audio_base64.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
  if (!plain) return nlohmann::json{{"type", "input_audio_buffer.append"}, {"audio", std::string(audio_base64)}}.dump();
  constexpr std::string_view head = R"({"audio":")", tail = R"(","type":"input_audio_buffer.append"})";
  std::string text;
  text.reserve(head.size() + audio_base64.size() + tail.size());
  text.append(head).append(audio_base64).append(tail);
  return text;
}

std::string append_event_for_pcm(std::span<const std::uint8_t> bytes) {
  return append_event_text(encoding::base64_encode(bytes));
}

void emit_mic_level(const commands::EventEmitter& emit, double level) {
  commands::send(emit, kMicLevelEvent, std::isfinite(level) ? commands::Json(level) : commands::Json(nullptr));
}

bool has_audio_check(SharedSession& session) {
  auto present = session.with([](SessionRecord& r) { return r.audio_check.has_value(); });
  return present.ok() && present.value();
}

void mark_capture_ended(SharedSession& session) {
  (void)session.with([](SessionRecord& r) {
    // In a running audio check, the end of the capture counts as failure. is_active stays set
    // here, unlike in fail_audio_check, which also stops the session.
    if (r.is_active && r.audio_check) {
      r.audio_check->active = false;
      r.audio_check->failed = true;
    }
    // Recorded in every case, with or without a check.
    r.capture_ended = true;
  });
}

bool fail_audio_check(SharedSession& session) {
  auto failed = session.with([](SessionRecord& r) {
    if (!r.audio_check) return false;
    // An inactive session keeps its check's flags as they are. The result is still true, as it
    // tells that a check exists and not that this call changed it.
    if (r.is_active) {
      r.audio_check->failed = true;
      r.audio_check->active = false;
      r.is_active = false;
    }
    return true;
  });
  return failed.ok() && failed.value();
}

namespace handlers {

Result<void> send_audio_chunk(RealtimeState& realtime, std::string audio_base64) {
  auto sent = realtime.session->with([&](SessionRecord& r) -> Result<void> {
    // Audio arriving while stopped or paused is dropped and reported as success, so the sender of
    // the chunk sees no error.
    if (!r.is_active || r.paused) return {};
    // Noted before the connection is looked at, so audio counts as received even when it cannot be
    // sent on.
    r.last_audio_at = std::chrono::steady_clock::now();
    if (!r.sender) return error(std::string(kNoActiveWebSocket));
    // The web UI's audio goes as it came: the speech service judges it.
    if (!r.sender->push_text(append_event_text(audio_base64))) return error(std::string(kChannelClosed));
    return {};
  });
  return sent;
}

}  // namespace handlers
}  // namespace kiru::realtime
