#pragma once
// The sink of a session's or an audio check's capture, over the session
// record: each frame is measured and forwarded (or, in a check, only
// measured) under the record's rules, and the capture's breakdown ends the
// session quietly or marks the check failed.
//
// A sink keeps the connection it started under (none in a check). Once the
// record's connection differs (the session was stopped, or a newer one
// started) the sink answers Stop and touches nothing, so a stopped session's
// capture can never feed, close or mark the next session.

#include <atomic>
#include <memory>

#include "core/commands/events.h"
#include "listening/audio/audio_frame_sink.h"
#include "listening/realtime_state.h"

namespace kiru::realtime {

enum class CaptureKind { Microphone, System };

inline constexpr std::string_view kMicNoSignalEvent = "realtime:mic-no-signal";
inline constexpr std::string_view kMicCaptureFailedEvent = "realtime:mic-capture-failed";
inline constexpr std::string_view kSystemNoSignalEvent = "realtime:system-audio-no-signal";
inline constexpr std::string_view kSystemCaptureDiedEvent = "realtime:system-audio-capture-died";

class SessionAudioSink final : public AudioFrameSink {
 public:
  // `started_under`: the record's `sender` when the capture starts (none for
  // an audio check's private record).
  SessionAudioSink(std::shared_ptr<SharedSession> record, std::shared_ptr<OutgoingQueue> started_under, CaptureKind kind,
                   commands::EventEmitter emit);

  SinkAnswer frame(std::span<const std::uint8_t> bytes) override;
  SinkAnswer idle() override;
  void no_signal() override;
  void failed() override;
  std::optional<std::string> keep_helper(std::shared_ptr<HelperProcess> helper) override;
  void ended() override;

 private:
  bool current(const SessionRecord& r) const { return r.sender == started_under_; }

  std::shared_ptr<SharedSession> record_;
  std::shared_ptr<OutgoingQueue> started_under_;
  CaptureKind kind_;
  commands::EventEmitter emit_;
  std::atomic<bool> ended_{false};
};

}  // namespace kiru::realtime
