#pragma once
// Microphone capture: the default input device of the audio-input layer,
// read on a detached thread "mic-capture" that hands 24 kHz mono PCM chunks
// to one AudioFrameSink. The audio callback only converts and offers chunks
// to a ring of 8 (a full ring drops); the thread waits on the ring, so the
// callback never blocks and the thread never spins.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "listening/audio/audio_captures.h"
#include "listening/audio/audio_frame_sink.h"
#include "listening/audio/mic_signal.h"
#include "shell/platform/audio_input.h"

namespace kiru::realtime {

inline constexpr std::string_view kNoInputDevice = "Aucun périphérique d'entrée audio disponible";
inline constexpr std::string_view kMicConfigUnreadable = "Impossible de lire la config micro par défaut: {}";
inline constexpr std::string_view kMicFormatUnsupported = "Format d'échantillon micro non supporté: {}";
inline constexpr std::string_view kMicThreadFailed = "Impossible de démarrer le thread de capture micro: {}";

// Where the microphone comes from and the shape of its chunks; the waits are
// the start's MicCaptureOptions.
struct MicSource {
  std::shared_ptr<platform::AudioInput> input;
  std::uint32_t chunk_samples = kMicChunkSamples;
  std::uint32_t target_rate = kMicTargetRate;
  std::size_t queue_chunks = kMicQueueChunks;
};

// Answers once the thread runs (a stream problem after that reaches the
// sink as failed()), or with one of the four texts above.
Result<void> start_mic_capture(std::shared_ptr<AudioFrameSink> sink, const MicCaptureOptions& options,
                               const MicSource& source);

}  // namespace kiru::realtime
