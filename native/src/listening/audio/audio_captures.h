#pragma once
// The audio sources a session start or an audio check can use, as slots in
// the state registry: the running app registers the real microphone and
// system-audio helper, tests register their own generator. With none
// registered, starting a capture fails with kNoAudioCaptures.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.h"
#include "listening/audio/audio_frame_sink.h"

namespace kiru::realtime {

inline constexpr std::string_view kNoAudioCaptures = "audio_capture_unavailable";

// Where every capture logs, and the tag that begins the lines about the
// microphone's audio-input layer (the helper's lines begin "audiotee: ").
inline constexpr std::string_view kCaptureLogTarget = "app_lib::realtime";
inline constexpr std::string_view kMicLogTag = "portaudio: ";

// The exact audio source value that selects the system-audio helper; any
// other value (or none) selects the microphone.
inline constexpr std::string_view kSystemAudioSource = "system";

struct MicCaptureOptions {
  // How long the capture thread waits for a chunk before calling `idle()`.
  std::chrono::milliseconds idle_wait{500};
  // No audio at all for longer than this: `no_signal()`, once.
  std::chrono::milliseconds no_signal_after{5000};
};

struct SystemAudioOptions {
  // The helper executable; none: "native-bin/audiotee" under the
  // application's resource folder.
  std::optional<std::filesystem::path> helper_path;
  // No output at all within this time of the start: `no_signal()`, once.
  std::chrono::milliseconds no_signal_after{5000};
  // Where the helper's output, diagnostics and reaping tasks run.
  boost::asio::any_io_executor io;
};

// Each slot answers once the capture runs (its failures after that reach the
// sink) or with the source's own error text; on an error the sink was not
// called and is released.
struct AudioCaptures {
  std::function<Result<void>(std::shared_ptr<AudioFrameSink> sink, const MicCaptureOptions& options)>
      start_mic_capture;
  std::function<Result<void>(std::shared_ptr<AudioFrameSink> sink, const SystemAudioOptions& options)>
      spawn_audiotee;
};

}  // namespace kiru::realtime
