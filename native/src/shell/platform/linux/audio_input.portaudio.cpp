// PortAudio over ALSA "default". PortAudio lists devices only when it is
// initialised, so the layer initialises it again for a device query made
// while none of its streams is open: a server or a microphone that appeared
// since is then found. The default device reports up to 32 channels; we ask
// for at most two (more channels of the ALSA route read a tone far too low)
// and always for 32-bit floats, which PortAudio converts to.
//
// Each initialisation opens every PCM of ALSA's configuration (its jack, oss,
// a52, card aliases...) and tries a JACK server: on a desktop without those,
// ALSA and JACK print some eighty failures to standard error. Their message
// handlers are ours instead, and their lines go to the log at debug level.
#include "shell/platform/audio_input.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/logging/log.h"

namespace kiru::platform {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

namespace {

constexpr std::uint16_t kMaxChannels = 2;

auto logger() { return log::target("app_lib::realtime"); }

// Called on whichever thread ALSA or JACK runs on, PortAudio's own included.
const std::shared_ptr<spdlog::logger>& audio_layer_log() {
  static const auto log = logger();
  return log;
}

void alsa_message(const char* file, int line, const char* function, int err, const char* format, ...) {
  const auto& log = audio_layer_log();
  if (!log->should_log(spdlog::level::debug)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log->debug("alsa: {}:{} ({}) {}{}{}", file ? file : "", line, function ? function : "", text, err ? ": " : "",
             err ? snd_strerror(err) : "");
}

void jack_message(const char* text) {
  const auto& log = audio_layer_log();
  if (log->should_log(spdlog::level::debug)) log->debug("jack: {}", text ? text : "");
}

// Before PortAudio's first initialisation; the handlers are the process's.
void route_audio_layer_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&alsa_message);
    jack_set_error_function(&jack_message);
    jack_set_info_function(&jack_message);
  });
}

class PortAudio;

class PortAudioStream final : public AudioInputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudio> owner, std::uint16_t channels, AudioSamplesCallback on_samples,
                  AudioErrorCallback on_error)
      : owner_(std::move(owner)), channels_(channels), on_samples_(std::move(on_samples)), on_error_(std::move(on_error)) {}
  ~PortAudioStream() override;

  Result<void> open(PaDeviceIndex device, double rate, std::optional<std::uint32_t> frames);
  Result<void> start() override;

 private:
  static int on_data(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* self_ptr) {
    auto* self = static_cast<PortAudioStream*>(self_ptr);
    if (input && frames > 0)
      self->on_samples_(std::span<const float>(static_cast<const float*>(input), frames * self->channels_));
    return paContinue;
  }
  // PortAudio has no error callback: a stream that finishes without our stop
  // (the sound server went away) is the stream's failure.
  static void on_finished(void* self_ptr) {
    auto* self = static_cast<PortAudioStream*>(self_ptr);
    if (!self->stopping_.load()) self->on_error_("le flux d'entrée s'est arrêté de lui-même");
  }

  std::shared_ptr<PortAudio> owner_;
  std::uint16_t channels_;
  AudioSamplesCallback on_samples_;
  AudioErrorCallback on_error_;
  PaStream* stream_ = nullptr;
  std::atomic<bool> stopping_{false};
};

class PortAudio final : public AudioInput, public std::enable_shared_from_this<PortAudio> {
 public:
  std::optional<AudioInputDevice> default_input_device() override {
    std::lock_guard lock(mutex_);
    if (!refresh()) return std::nullopt;
    PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info || info->maxInputChannels < 1) return std::nullopt;
    return AudioInputDevice{std::to_string(index), info->name ? info->name : ""};
  }

  Result<AudioInputConfig> default_input_config(const AudioInputDevice& device) override {
    std::lock_guard lock(mutex_);
    auto index = find(device);
    if (!index) return error("périphérique introuvable: " + device.name);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(*index);
    if (info->defaultSampleRate < 1) return error("fréquence d'échantillonnage inconnue");
    AudioInputConfig config;
    config.channels = static_cast<std::uint16_t>(std::min<int>(info->maxInputChannels, kMaxChannels));
    config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
    config.format = SampleFormat::F32;
    return config;
  }

  Result<std::unique_ptr<AudioInputStream>> build_input_stream(const AudioInputDevice& device,
                                                               const AudioInputConfig& config,
                                                               AudioSamplesCallback on_samples,
                                                               AudioErrorCallback on_error) override {
    if (config.format != SampleFormat::F32) return error("format non pris en charge");
    if (config.channels < 1 || config.sample_rate < 1) return error("configuration invalide");
    std::lock_guard lock(mutex_);
    auto index = find(device);
    if (!index) return error("périphérique introuvable: " + device.name);
    auto stream =
        std::make_unique<PortAudioStream>(shared_from_this(), config.channels, std::move(on_samples), std::move(on_error));
    if (auto opened = stream->open(*index, config.sample_rate, config.buffer_frames); !opened)
      return error(opened.error());
    ++open_streams_;
    return std::unique_ptr<AudioInputStream>(std::move(stream));
  }

  // PortAudio's calls are not made from two threads at once: every one of
  // them runs under the layer's lock.
  PaError start(PaStream* stream) {
    std::lock_guard lock(mutex_);
    return Pa_StartStream(stream);
  }
  void close(PaStream* stream) {
    std::lock_guard lock(mutex_);
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    --open_streams_;
  }

  ~PortAudio() override {
    if (initialised_) Pa_Terminate();
  }

 private:
  // Initialises PortAudio, again when no stream of ours is open.
  bool refresh() {
    if (initialised_ && open_streams_ == 0) {
      Pa_Terminate();
      initialised_ = false;
    }
    if (!initialised_) {
      route_audio_layer_messages();
      PaError err = Pa_Initialize();
      if (err != paNoError) {
        logger()->warn("portaudio: initialisation impossible: {}", Pa_GetErrorText(err));
        return false;
      }
      initialised_ = true;
    }
    return true;
  }

  // The device handed out earlier: its index if it still names the same
  // device, else the device of that name.
  std::optional<PaDeviceIndex> find(const AudioInputDevice& device) {
    if (!initialised_ && !refresh()) return std::nullopt;
    PaDeviceIndex count = Pa_GetDeviceCount();
    PaDeviceIndex index = -1;
    try {
      index = static_cast<PaDeviceIndex>(std::stoi(device.id));
    } catch (...) {
    }
    auto matches = [&](PaDeviceIndex i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      return info && info->maxInputChannels > 0 && device.name == (info->name ? info->name : "");
    };
    if (index >= 0 && index < count && matches(index)) return index;
    for (PaDeviceIndex i = 0; i < count; ++i)
      if (matches(i)) return i;
    return std::nullopt;
  }

  std::mutex mutex_;
  bool initialised_ = false;
  int open_streams_ = 0;
};

Result<void> PortAudioStream::open(PaDeviceIndex device, double rate, std::optional<std::uint32_t> frames) {
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = channels_;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
  PaError err = Pa_OpenStream(&stream_, &params, nullptr, rate, frames ? *frames : paFramesPerBufferUnspecified,
                              paNoFlag, &PortAudioStream::on_data, this);
  if (err != paNoError) {
    stream_ = nullptr;
    return error(Pa_GetErrorText(err));
  }
  Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::on_finished);
  return {};
}

Result<void> PortAudioStream::start() {
  PaError err = owner_->start(stream_);
  if (err != paNoError) return error(Pa_GetErrorText(err));
  return {};
}

PortAudioStream::~PortAudioStream() {
  if (!stream_) return;
  stopping_.store(true);
  owner_->close(stream_);
}

}  // namespace

std::shared_ptr<AudioInput> portaudio_audio_input() {
  // Never destroyed: a capture thread may still hold a stream while the
  // process ends.
  static const auto* layer = new std::shared_ptr<PortAudio>(std::make_shared<PortAudio>());
  return *layer;
}

}  // namespace kiru::platform
