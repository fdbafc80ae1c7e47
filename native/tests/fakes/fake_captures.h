#pragma once
// Audio sources without a sound server: each started capture runs on a
// thread of its own and drives its sink the way a real source does, with
// frames the test feeds (PCM bytes, a tone, silence, a file's bytes), with
// `idle()` after each empty wait, and with a breakdown on demand. A "system"
// capture also starts a real `sleep` child and hands it to the sink, so a
// test sees whether the session kills and reaps its helper. A start can be
// made to fail with a given text.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "core/state/state_registry.h"
#include "listening/audio/audio_captures.h"

namespace kiru::testing {

// PCM helpers (signed 16-bit little-endian, mono, 24,000 Hz).
std::vector<std::uint8_t> pcm_tone(double hz, double amplitude, std::size_t samples);
std::vector<std::uint8_t> pcm_silence(std::size_t samples);
std::vector<std::uint8_t> pcm_file(const std::filesystem::path& file);

class FakeCaptures {
 public:
  enum class Kind { Mic, System };

  struct Started {
    Kind kind = Kind::Mic;
    pid_t helper_pid = -1;  // System only: the `sleep` child
  };

  // `idle_wait`: how long a capture waits for a fed frame before `idle()`.
  explicit FakeCaptures(std::chrono::milliseconds idle_wait = std::chrono::milliseconds(20));
  // Ends every capture still running (each still calls `ended()`).
  ~FakeCaptures();
  FakeCaptures(const FakeCaptures&) = delete;
  FakeCaptures& operator=(const FakeCaptures&) = delete;

  // The slots that start captures here; `install` registers them.
  realtime::AudioCaptures slots();
  void install(StateRegistry& registry);

  // The next start (of either kind) answers this text and starts nothing.
  void fail_next_start(std::string text);

  // Frames for a capture, by start index (default: the latest one); they
  // are handed over in order from its thread.
  void feed(std::vector<std::uint8_t> bytes, std::optional<std::size_t> capture = std::nullopt);
  // From now on a capture with nothing fed gets this frame instead of
  // `idle()` after each wait (none: back to idling).
  void stream(std::optional<std::vector<std::uint8_t>> frame, std::optional<std::size_t> capture = std::nullopt);
  // The capture breaks down: `failed()`, then `ended()`.
  void die(std::optional<std::size_t> capture = std::nullopt);

  std::size_t started_count() const;
  std::optional<Started> started(std::size_t index) const;
  // Frames fed so far and accepted (the sink answered Continue).
  std::size_t accepted(std::size_t index) const;
  bool ended(std::size_t index) const;
  // Waits until that capture ended (`ended()` called); false at the deadline.
  bool wait_ended(std::size_t index, std::chrono::milliseconds deadline) const;
  // Waits until that capture has no fed frame left; false at the deadline.
  bool wait_drained(std::size_t index, std::chrono::milliseconds deadline) const;

 private:
  struct Fed {
    std::vector<std::uint8_t> bytes;
  };
  struct Die {};
  using Step = std::variant<Fed, Die>;

  struct Capture {
    Started info;
    std::shared_ptr<realtime::AudioFrameSink> sink;
    std::deque<Step> steps;
    std::optional<std::vector<std::uint8_t>> streamed;
    std::size_t accepted = 0;
    bool ended = false;
    bool busy = false;
    std::thread thread;
  };

  Result<void> start(Kind kind, std::shared_ptr<realtime::AudioFrameSink> sink);
  void run(Capture& capture);
  Capture* pick(std::optional<std::size_t> index);
  const Capture* pick(std::size_t index) const;

  const std::chrono::milliseconds idle_wait_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<std::string> next_failure_;
  std::vector<std::unique_ptr<Capture>> captures_;
  bool shutting_down_ = false;
};

}  // namespace kiru::testing
