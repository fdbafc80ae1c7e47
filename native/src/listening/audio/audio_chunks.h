#pragma once
// What every audio path shares once it holds PCM (signed 16-bit
// little-endian, mono, 24,000 Hz): its level for the UI, the append event
// that carries it to the speech service, the command through which the web
// UI hands in audio it captured itself, and the record helpers of a
// capture's end.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "listening/realtime_state.h"
#include "shell/command_params.h"

namespace kiru::realtime {

inline constexpr std::string_view kMicLevelEvent = "realtime:mic-level";
inline constexpr std::string_view kNoActiveWebSocket = "No active WebSocket";
inline constexpr std::string_view kChannelClosed = "channel closed";

// Root mean square over full scale, capped at 1; 0 without samples.
double audio_level(std::span<const std::int16_t> samples);
// The same over little-endian PCM bytes, whole samples only (an odd last
// byte is no sample).
double pcm_level(std::span<const std::uint8_t> bytes);

// The compact `input_audio_buffer.append` event with its Base64 audio.
std::string append_event_text(std::string_view audio_base64);
std::string append_event_for_pcm(std::span<const std::uint8_t> bytes);

// "realtime:mic-level" with the level, or null when it is not finite.
void emit_mic_level(const commands::EventEmitter& emit, double level);

// Record helpers of a capture; a poisoned record is unusable: false, or
// nothing done.
bool has_audio_check(SharedSession& session);
void mark_capture_ended(SharedSession& session);
bool fail_audio_check(SharedSession& session);

namespace handlers {
Result<void> send_audio_chunk(RealtimeState& realtime, std::string audio_base64);
}  // namespace handlers

constexpr auto audio_commands() {
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(command<"send_audio_chunk", Sync>(handlers::send_audio_chunk, state<RealtimeState>("state"),
                                                          arg<std::string>("audioBase64")));
}

}  // namespace kiru::realtime
