/*
 * Binds the two concrete audio sources to the capture slots, so callers supply only a sink and the
 * options of one start.
 */
#include "listening/audio/real_captures.h"

#include "shell/platform/resource_dir.h"

namespace kiru::realtime {

AudioCaptures real_audio_captures(MicSource mic, SystemAudioSource system) {
  AudioCaptures slots;
  // Each slot holds its own copy of the source, which must serve every later start.
  slots.start_mic_capture = [mic](std::shared_ptr<AudioFrameSink> sink, const MicCaptureOptions& options) {
    return start_mic_capture(std::move(sink), options, mic);
  };
  slots.spawn_audiotee = [system](std::shared_ptr<AudioFrameSink> sink, const SystemAudioOptions& options) {
    return spawn_audiotee(std::move(sink), options, system);
  };
  return slots;
}

AudioCaptures default_audio_captures() {
  return real_audio_captures(MicSource{platform::portaudio_audio_input()}, SystemAudioSource{platform::resource_dir()});
}

}  // namespace kiru::realtime
