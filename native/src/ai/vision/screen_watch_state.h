#pragma once
// The screen watch of the Ask window and its chat frame: the newest watched
// frame, the frame attached to the question being asked, and the lock that
// makes the watch's grabs and the chat frames' grabs take turns.
//
// The record's lock is held for short steps only, never across a grab, a
// sleep or the wait for the capture lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/state/async_lock.h"
#include "core/state/guarded.h"

namespace kiru::capture {

using MonotonicClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kFrameLifetime{30};

struct CaptureFrame {
  std::string id;                  // version-4 UUID, lower case
  std::uint64_t captured_at = 0;   // Unix ms at the start of the grab
  std::shared_ptr<const std::string> image;  // the screen image, shared between watch and chat frame
  MonotonicClock::time_point taken{};        // start of the grab; for age and expiry only

  // 30 s or more since `taken`; a `taken` ahead of `now` never expires.
  bool expired(MonotonicClock::time_point now) const { return now >= taken && now - taken >= kFrameLifetime; }
};

struct ScreenWatch {
  bool active = false;
  // Raised by every stop and every (re)start; a task ends once it changed.
  std::uint64_t epoch = 0;
  std::optional<std::uint32_t> monitor_id;  // none: the main display; kept when the watch stops
  std::deque<CaptureFrame> frames;          // oldest first, at most one
  std::optional<CaptureFrame> manual_frame;  // the chat frame
  std::optional<std::string> error;          // "capture_failed"; cleared only by a (re)start

  // Drops the chat frame and every watched frame that expired (order kept).
  void prune_expired_frames(MonotonicClock::time_point now) {
    if (manual_frame && manual_frame->expired(now)) manual_frame.reset();
    std::erase_if(frames, [now](const CaptureFrame& frame) { return frame.expired(now); });
  }

  // The stop step: inactive, a new epoch, no frames; display and error stay.
  void stop() {
    active = false;
    ++epoch;
    frames.clear();
    manual_frame.reset();
  }
};

// Registered 4th: inactive, epoch 0, no display, no frames, no error, and a
// free capture lock.
struct ScreenWatchState {
  Guarded<ScreenWatch> watch;
  // Callers hold it by a shared handle so a task keeps it alive while it waits.
  std::shared_ptr<AsyncLock> capture_lock = std::make_shared<AsyncLock>();
};

}  // namespace kiru::capture
