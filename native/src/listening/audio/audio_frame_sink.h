#pragma once
// The one way audio reaches a session or an audio check. Every source (the
// microphone, the system-audio helper, a test's generator) hands its PCM to
// one AudioFrameSink per capture and reports how the capture goes; the sink
// owns everything that touches the session record, the events and the
// outgoing queue, so sources know nothing of sessions.
//
// Calls come from the source's own thread ("mic-capture") or from a runtime
// worker, never from an audio callback, and never two at once for one
// capture. `ended()` is the last call, made exactly once whatever happened
// before; a source that stops calling without `ended()` leaves the record
// thinking its capture still runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiru::realtime {

class HelperProcess;

// Audio handed to a sink: signed 16-bit little-endian PCM, mono, 24,000 Hz.
inline constexpr unsigned kPcmSampleRate = 24'000;

// What the source does after a frame or an empty wait.
enum class SinkAnswer { Continue, Stop };

class AudioFrameSink {
 public:
  virtual ~AudioFrameSink() = default;

  // One piece of PCM of any length, an odd last byte included (the sink
  // measures whole samples only and forwards every byte). Stop: the capture
  // is over (record inactive, connection gone, send failed); end it.
  virtual SinkAnswer frame(std::span<const std::uint8_t> bytes) = 0;
  // A wait for audio (500 ms for the microphone) ended with nothing.
  virtual SinkAnswer idle() = 0;
  // Nothing at all arrived in the capture's first seconds. Called at most
  // once per capture, by the source that measures that time.
  virtual void no_signal() = 0;
  // The source broke down (stream error, helper output ended): the session
  // is ended quietly, or the check marked failed. The source still calls
  // `ended()` after it.
  virtual void failed() = 0;
  // The system-audio helper of this capture, for the session's stop to kill.
  // Nothing, or the poisoned-lock text (the source then kills the helper).
  virtual std::optional<std::string> keep_helper(std::shared_ptr<HelperProcess> helper) = 0;
  // The capture is over; last call, exactly once.
  virtual void ended() = 0;
};

// Calls the sink's `ended()` when it goes, however a source's loop is left
// (an exception from the sink is swallowed: the source is ending anyway).
struct SinkEndedOnExit {
  std::shared_ptr<AudioFrameSink> sink;
  ~SinkEndedOnExit() {
    try {
      sink->ended();
    } catch (...) {
    }
  }
};

}  // namespace kiru::realtime
