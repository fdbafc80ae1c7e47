#pragma once
// The app's own audio sources for the capture slots: the microphone through
// the audio-input layer and the system sound through the `audiotee` helper
// in the resource folder.

#include "listening/audio/audio_captures.h"
#include "listening/audio/mic_capture.h"
#include "listening/audio/system_audio.h"

namespace kiru::realtime {

AudioCaptures real_audio_captures(MicSource mic, SystemAudioSource system);
// PortAudio and "<resource folder>/native-bin/audiotee".
AudioCaptures default_audio_captures();

}  // namespace kiru::realtime
