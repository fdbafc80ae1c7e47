#pragma once
// An audio-input layer in memory: a default device or none, a default
// configuration or its error, build and start failures on demand, and a
// stream that plays scripted callback buffers on a thread of its own (as the
// real layer's audio thread does), then an error or endless silence if asked.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/audio_input.h"

namespace kiru::testing {

struct FakeAudioScript {
  bool has_device = true;
  platform::AudioInputConfig config{2, 48000, platform::SampleFormat::F32, std::nullopt};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  // Played once the stream starts, one callback each.
  std::vector<std::vector<float>> buffers;
  // Then the error callback with this text (twice: a second report while
  // the first is handled must be harmless).
  std::optional<std::string> error_after;
  // Then (unless it failed) silence of this many frames per callback, paced
  // at `pace`, until the stream is destroyed; 0: nothing more.
  std::size_t silence_frames = 0;
  std::chrono::milliseconds pace{5};
};

class FakeAudioInput final : public platform::AudioInput {
 public:
  explicit FakeAudioInput(FakeAudioScript script = {}) : script_(std::move(script)) {}

  std::optional<platform::AudioInputDevice> default_input_device() override {
    if (!script_.has_device) return std::nullopt;
    return platform::AudioInputDevice{"0", "fake microphone"};
  }
  Result<platform::AudioInputConfig> default_input_config(const platform::AudioInputDevice&) override {
    if (script_.config_error) return error(*script_.config_error);
    return script_.config;
  }
  Result<std::unique_ptr<platform::AudioInputStream>> build_input_stream(const platform::AudioInputDevice&,
                                                                         const platform::AudioInputConfig& config,
                                                                         platform::AudioSamplesCallback on_samples,
                                                                         platform::AudioErrorCallback on_error) override {
    if (script_.build_error) return error(*script_.build_error);
    built_.fetch_add(1);
    return std::unique_ptr<platform::AudioInputStream>(
        new Stream(*this, config, std::move(on_samples), std::move(on_error)));
  }

  int streams_built() const { return built_.load(); }
  int streams_open() const { return open_.load(); }

 private:
  class Stream final : public platform::AudioInputStream {
   public:
    Stream(FakeAudioInput& owner, platform::AudioInputConfig config, platform::AudioSamplesCallback on_samples,
           platform::AudioErrorCallback on_error)
        : owner_(owner), config_(config), on_samples_(std::move(on_samples)), on_error_(std::move(on_error)) {
      owner_.open_.fetch_add(1);
    }
    ~Stream() override {
      stop_.store(true);
      if (thread_.joinable()) thread_.join();
      owner_.open_.fetch_sub(1);
    }
    Result<void> start() override {
      if (owner_.script_.start_error) return error(*owner_.script_.start_error);
      thread_ = std::thread([this] { play(); });
      return {};
    }

   private:
    void play() {
      const auto& s = owner_.script_;
      for (const auto& buffer : s.buffers) {
        if (stop_.load()) return;
        on_samples_(buffer);
      }
      if (s.error_after) {
        on_error_(*s.error_after);
        on_error_(*s.error_after);
        return;
      }
      if (s.silence_frames == 0) return;
      std::vector<float> silence(s.silence_frames * config_.channels, 0.0f);
      while (!stop_.load()) {
        on_samples_(silence);
        std::this_thread::sleep_for(s.pace);
      }
    }

    FakeAudioInput& owner_;
    platform::AudioInputConfig config_;
    platform::AudioSamplesCallback on_samples_;
    platform::AudioErrorCallback on_error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  FakeAudioScript script_;
  std::atomic<int> built_{0}, open_{0};
};

}  // namespace kiru::testing
