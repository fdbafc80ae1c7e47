/*
 * Each callback takes one mutex, updates a shared tally and wakes waiters, so a source may run on
 * its own thread while the test watches from another. The test sets the sink's answers beforehand,
 * then waits on a predicate over the tally or takes a copy of it. A stop request reaches the
 * source only as the return value of a later frame or idle call.
 */
#pragma once
// An AudioFrameSink that records what a source does with it, answers Stop
// once told to, and lets a test wait for a condition with a deadline.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "listening/audio/audio_frame_sink.h"
#include "listening/audio/helper_process.h"

namespace kiru::testing {

class RecordingSink final : public realtime::AudioFrameSink {
 public:
  struct Seen {
    std::vector<std::vector<std::uint8_t>> frames;
    int idles = 0, no_signals = 0, failures = 0, ends = 0;
    // Calls after `ended()`, or two at once: both are faults of the source.
    int misuse = 0;
    std::vector<std::shared_ptr<realtime::HelperProcess>> helpers;
  };

  realtime::SinkAnswer frame(std::span<const std::uint8_t> bytes) override {
    return record([&](Seen& s) { s.frames.emplace_back(bytes.begin(), bytes.end()); });
  }
  realtime::SinkAnswer idle() override {
    return record([](Seen& s) { ++s.idles; });
  }
  void no_signal() override { record([](Seen& s) { ++s.no_signals; }); }
  void failed() override { record([](Seen& s) { ++s.failures; }); }
  // The helper is recorded even when it is refused. The mutex is taken again because record() has
  // already released it.
  std::optional<std::string> keep_helper(std::shared_ptr<realtime::HelperProcess> helper) override {
    record([&](Seen& s) { s.helpers.push_back(helper); });
    std::lock_guard lock(mutex_);
    return refuse_helper_;
  }
  void ended() override {
    std::lock_guard lock(mutex_);
    if (seen_.ends > 0) ++seen_.misuse;
    ++seen_.ends;
    changed_.notify_all();
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  void refuse_helper(std::string text) {
    std::lock_guard lock(mutex_);
    refuse_helper_ = std::move(text);
  }
  Seen seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The predicate runs with the mutex held, so it must use the Seen it is given: calling seen()
  // inside it would lock the same mutex twice. False means the deadline passed with the condition
  // still unmet.
  bool wait(const std::function<bool(const Seen&)>& done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return done(seen_); });
  }

 private:
  // A call after the end counts as misuse and is still recorded.
  template <class F>
  realtime::SinkAnswer record(F&& f) {
    std::lock_guard lock(mutex_);
    if (seen_.ends > 0) ++seen_.misuse;
    f(seen_);
    changed_.notify_all();
    return stop_ ? realtime::SinkAnswer::Stop : realtime::SinkAnswer::Continue;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  bool stop_ = false;
  std::optional<std::string> refuse_helper_;
};

}  // namespace kiru::testing
