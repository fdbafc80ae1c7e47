#pragma once
// The audio-input layer: the default input device, its default input
// configuration and input streams of interleaved 32-bit float samples with a
// data callback and an error callback. The callbacks run on the layer's own
// real-time thread: they must not block, lock or allocate.
//
// On Linux it is PortAudio over ALSA's "default" device (which the ALSA pulse
// plugin routes to a PulseAudio-compatible server).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiru::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);

struct AudioInputDevice {
  std::string id;    // the layer's own identifier
  std::string name;  // for logs
};

struct AudioInputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
  // Frames per callback; nullopt lets the layer choose.
  std::optional<std::uint32_t> buffer_frames;
};

// Interleaved samples of whole frames of the stream's channel count.
using AudioSamplesCallback = std::function<void(std::span<const float> interleaved)>;
// The stream broke down or ended without being stopped; the layer's text.
using AudioErrorCallback = std::function<void(std::string_view message)>;

class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;  // stops the stream and closes it
  virtual Result<void> start() = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  virtual std::optional<AudioInputDevice> default_input_device() = 0;
  virtual Result<AudioInputConfig> default_input_config(const AudioInputDevice& device) = 0;
  // The callbacks live as long as the stream.
  virtual Result<std::unique_ptr<AudioInputStream>> build_input_stream(const AudioInputDevice& device,
                                                                       const AudioInputConfig& config,
                                                                       AudioSamplesCallback on_samples,
                                                                       AudioErrorCallback on_error) = 0;
};

// The process's PortAudio layer (one for the process: PortAudio is global).
std::shared_ptr<AudioInput> portaudio_audio_input();

}  // namespace kiru::platform
