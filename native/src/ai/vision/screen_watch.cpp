/*
 * Keeps a recent picture of a display in memory while the input window shows, and takes single
 * chat frames on request. Starting a watch raises the epoch and spawns a loop that grabs, stores
 * and sleeps; a chat frame reuses the loop's newest picture or grabs one, which then gets its own
 * watcher. Both grabs hold `capture_lock`, so they do not overlap. The shared state is touched
 * only inside `watch.with`, never across a wait, so each result is checked against the epoch again
 * before it is stored.
 */
#include "ai/vision/screen_watch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/encoding/uuid.h"
#include "core/logging/log.h"
#include "core/time/unix_time.h"

namespace kiru::capture {

namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

asio::awaitable<void> sleep_for(milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

// A wall time that cannot be expressed in milliseconds becomes 0; ages do not depend on it, as
// they use the monotonic clock.
std::uint64_t wall_millis(const CaptureServices& services) {
  auto ms = unix_time::unix_millis(services.wall_now());
  return ms ? static_cast<std::uint64_t>(*ms) : 0;
}

// A frame's age on the monotonic clock; 0 when it was taken "later".
milliseconds age_of(const CaptureFrame& frame, MonotonicClock::time_point now) {
  if (now <= frame.taken) return milliseconds(0);
  // The cast drops fractions, so a frame 1500.9 ms old still passes a limit of 1500.
  return std::chrono::duration_cast<milliseconds>(now - frame.taken);
}

// The watch's newest frame as the chat frame, when the watch is of the same
// display and that frame is at most `allowed` old.
std::optional<Json> reuse_watched(ScreenWatch& watch, std::optional<std::uint32_t> monitor_id, milliseconds allowed,
                                  MonotonicClock::time_point now) {
  // The display ids are compared as optionals: a watch started without an id does not serve a
  // request that names the main display's id. An allowed age of 0 rules out reuse.
  if (!watch.active || watch.monitor_id != monitor_id || allowed <= milliseconds(0) || watch.frames.empty())
    return std::nullopt;
  const CaptureFrame& newest = watch.frames.back();
  if (age_of(newest, now) > allowed) return std::nullopt;
  // Kept as the chat frame as well, so that it stays available when the loop replaces its watched
  // frame.
  watch.manual_frame = newest;  // shares the image
  return frame_summary(newest);
}

// Belongs to one epoch and is not cancelled from outside: it ends itself at the first check that
// finds the watch stopped or restarted.
asio::awaitable<void> watch_loop(std::shared_ptr<ScreenWatchState> state, CaptureServices services, std::uint64_t epoch,
                                 std::optional<std::uint32_t> monitor_id) {
  enum class Step { Go, End };
  const auto still_ours = [epoch](const ScreenWatch& w) { return w.active && w.epoch == epoch; };
  auto deadline = services.monotonic_now();  // the first grab is at once
  for (;;) {
    // Asked outside `with`, so the window query does not run while the state is held.
    const bool visible = services.input_window_visible();
    auto step = state->watch.with([&](ScreenWatch& w) {
      if (!still_ours(w)) return Step::End;
      if (!visible) {
        w.stop();
        return Step::End;
      }
      w.prune_expired_frames(services.monotonic_now());
      return Step::Go;
    });
    if (!step || *step == Step::End) co_return;

    // Sleeping by ticks rather than until the deadline lets a stop or a hidden window be noticed
    // between grabs: with the defaults, about every 250 ms instead of once in 1000.
    if (services.monotonic_now() < deadline) {
      co_await sleep_for(services.tick);
      continue;
    }
    AsyncLock::Guard turn = state->capture_lock->try_lock();
    if (!turn) {  // a chat frame is grabbing: try again at the next tick
      co_await sleep_for(services.tick);
      continue;
    }
    // The state may have changed since the check above, so it is tested again before a grab is
    // spent on it.
    auto ours = state->watch.with([&](ScreenWatch& w) { return still_ours(w); });
    if (!ours || !*ours) co_return;

    // Both times are read before the grab, so its duration counts towards the frame's age.
    const auto taken = services.monotonic_now();
    const std::uint64_t captured_at = wall_millis(services);
    auto image = co_await capture_display_jpeg(services, monitor_id);
    // Counted from the grab's end: one that starts at 0 and takes 400 ms puts the next at about
    // 1400 with the default interval.
    deadline = services.monotonic_now() + services.interval;
    auto id = image ? encoding::new_uuid_v4() : Result<std::string>(error(image.error()));

    auto stored = state->watch.with([&](ScreenWatch& w) {
      if (!still_ours(w)) return Step::End;  // a late result: dropped
      if (!image || !id) {  // the grab's own text was logged by the grab
        // A single failed grab ends the watch. Status then reports this fixed text until a new
        // watch clears it.
        w.stop();
        w.error = std::string(kCaptureFailed);
        return Step::End;
      }
      w.prune_expired_frames(services.monotonic_now());
      // At most one watched frame is held; an older image lives on only while the chat frame or a
      // reader shares it.
      w.frames.clear();
      w.frames.push_back(CaptureFrame{std::move(*id), captured_at,
                                      std::make_shared<const std::string>(std::move(*image)), taken});
      return Step::Go;
    });
    // Released after the frame is stored, so a waiting chat frame can find it, and before the
    // sleep, so that it need not wait a tick longer.
    turn.unlock();
    if (!stored || *stored == Step::End) co_return;
    co_await sleep_for(services.tick);
  }
}

// Watches the chat frame `id` of epoch `epoch`: prunes while the Ask window
// shows, stops the watch when it hides, ends once the frame is gone.
asio::awaitable<void> manual_frame_watch_task(std::shared_ptr<ScreenWatchState> state, CaptureServices services,
                                              std::uint64_t epoch, std::string id) {
  for (;;) {
    co_await sleep_for(services.tick);
    const bool visible = services.input_window_visible();
    auto go_on = state->watch.with([&](ScreenWatch& w) {
      // A newer chat frame has another id, which ends this watcher and leaves that frame to its
      // own watcher or to the watch loop.
      if (w.epoch != epoch || !w.manual_frame || w.manual_frame->id != id) return false;
      if (!visible) {
        w.stop();
        return false;
      }
      // If this drops the frame, the next round finds it gone and ends.
      w.prune_expired_frames(services.monotonic_now());
      return true;
    });
    if (!go_on || !*go_on) co_return;
  }
}

}  // namespace

// The image is left out; a caller fetches it by this id through screen_watch_image.
Json frame_summary(const CaptureFrame& frame) {
  Json out = Json::object();
  out["id"] = frame.id;
  out["capturedAt"] = frame.captured_at;
  return out;
}

// Repeating a start for the watched display keeps its frames and spawns no second loop. Another
// display gets a new epoch, which makes the old loop end at its next check.
Result<void> start_screen_watch(std::shared_ptr<ScreenWatchState> state, CaptureServices services,
                                std::optional<std::uint32_t> monitor_id) {
  auto started = state->watch.with([&](ScreenWatch& w) -> std::optional<std::uint64_t> {
    if (w.active && w.monitor_id == monitor_id) return std::nullopt;  // already watching that display
    ++w.epoch;
    w.frames.clear();
    w.manual_frame.reset();
    w.active = true;
    w.monitor_id = monitor_id;
    w.error.reset();
    return w.epoch;
  });
  if (!started) return error(started.error());
  // Spawned detached, so the call returns without waiting for the first grab, and a grab's failure
  // shows only in the status.
  if (*started) asio::co_spawn(services.io, watch_loop(state, services, **started, monitor_id), asio::detached);
  return {};
}

// Only the state changes here: a grab in progress runs on, and the loop drops its result.
Result<void> stop_screen_watch(std::shared_ptr<ScreenWatchState> state) {
  return state->watch.with([](ScreenWatch& w) { w.stop(); });
}

Result<Json> screen_watch_status(std::shared_ptr<ScreenWatchState> state, CaptureServices services) {
  return state->watch.with([&](ScreenWatch& w) {
    // Pruned first, so that an expired frame is not reported.
    w.prune_expired_frames(services.monotonic_now());
    Json frames = Json::array();
    for (const auto& f : w.frames) frames.push_back(frame_summary(f));
    Json out = Json::object();
    out["active"] = w.active;
    out["frames"] = std::move(frames);
    out["manualFrame"] = w.manual_frame ? frame_summary(*w.manual_frame) : Json(nullptr);
    out["error"] = w.error ? Json(*w.error) : Json(nullptr);
    return out;
  });
}

Result<std::string> screen_watch_image(std::shared_ptr<ScreenWatchState> state, CaptureServices services,
                                       std::string id) {
  // Only the shared pointer is taken inside `with`; the long image text is copied after the state
  // is released.
  auto found = state->watch.with([&](ScreenWatch& w) -> std::shared_ptr<const std::string> {
    w.prune_expired_frames(services.monotonic_now());
    for (const auto& f : w.frames)
      if (f.id == id) return f.image;
    if (w.manual_frame && w.manual_frame->id == id) return w.manual_frame->image;
    return nullptr;
  });
  if (!found) return error(found.error());
  // An unknown id and an expired one give the same error.
  if (!*found) return error(std::string(kCaptureExpired));
  return std::string(**found);
}

// Tries reuse twice, before and after waiting for the lock, and grabs only when both fail. The
// epoch noted at the first try must still hold at each later step, so starting another watch
// meanwhile cancels the request.
asio::awaitable<Result<Json>> capture_chat_frame(std::shared_ptr<ScreenWatchState> state, CaptureServices services,
                                                 std::optional<std::uint32_t> monitor_id,
                                                 std::optional<std::uint64_t> max_age_ms) {
  const auto cap = static_cast<std::uint64_t>(services.max_reuse_age.count());
  // With the default cap, 5000 becomes 1500 and a missing age becomes 0. The minimum is taken
  // unsigned, so a huge request cannot turn negative in the conversion.
  const milliseconds allowed(max_age_ms ? static_cast<milliseconds::rep>(std::min(*max_age_ms, cap)) : 0);
  if (!services.input_window_visible()) co_return error(std::string(kCaptureCancelled));

  std::uint64_t epoch = 0;
  auto reused = state->watch.with([&](ScreenWatch& w) {
    epoch = w.epoch;
    return reuse_watched(w, monitor_id, allowed, services.monotonic_now());
  });
  if (!reused) co_return error(reused.error());
  if (*reused) co_return std::move(**reused);

  // A watch grab in progress finishes first; its frame may then serve.
  AsyncLock::Guard turn = co_await state->capture_lock->async_lock(asio::use_awaitable);
  // The wait for the lock may have been long, so the window is queried afresh.
  const bool visible = services.input_window_visible();
  auto again = state->watch.with([&](ScreenWatch& w) -> Result<std::optional<Json>> {
    if (w.epoch != epoch || !visible) return error(std::string(kCaptureCancelled));
    return reuse_watched(w, monitor_id, allowed, services.monotonic_now());
  });
  if (!again) co_return error(again.error());
  if (*again) co_return std::move(**again);

  const auto taken = services.monotonic_now();
  const std::uint64_t captured_at = wall_millis(services);
  auto image = co_await capture_display_jpeg(services, monitor_id);
  if (!image) co_return error(image.error());
  auto id = encoding::new_uuid_v4();
  if (!id) co_return error(id.error());

  CaptureFrame frame{*id, captured_at, std::make_shared<const std::string>(std::move(*image)), taken};
  const bool still_visible = services.input_window_visible();
  // The window and the epoch are tested once more because the grab took time; a picture finished
  // too late is thrown away rather than stored.
  auto kept = state->watch.with([&](ScreenWatch& w) {
    if (w.epoch != epoch || !still_visible) return false;
    w.manual_frame = frame;  // not one of the watched frames
    return true;
  });
  if (!kept) co_return error(kept.error());
  if (!*kept) {
    log::target(kLogTarget)->info(kLogManualDiscarded);
    co_return error(std::string(kCaptureCancelled));
  }
  // Only a frame grabbed here needs this task; a reused one is pruned by the running watch loop.
  asio::co_spawn(services.io, manual_frame_watch_task(state, services, epoch, *id), asio::detached);
  co_return frame_summary(frame);
}

}  // namespace kiru::capture
