/*
 * Runs scripted audio captures, one thread per started capture, that push frames into a sink.
 * Starting one appends a record to a shared list; the test then queues steps on that record, and
 * its thread takes them off in order and hands them to the sink. A single mutex guards the records
 * and one condition variable signals both new steps and progress. Records stay in the list until
 * destruction, so a start index keeps naming the same capture. Sink calls in the capture loop are
 * made with the mutex released.
 */
#include "fake_captures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include <spawn.h>

#include "listening/audio/helper_process.h"

// Handed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace kiru::testing {

// With hz 6000 at 24,000 samples a second, a full-amplitude tone runs through 0, 32767, 0, -32767.
// The last is 0x8001 and is stored low byte first as 01 80. Products beyond 1.0 are clamped, so a
// too-large amplitude flattens the peaks instead of wrapping around.
std::vector<std::uint8_t> pcm_tone(double hz, double amplitude, std::size_t samples) {
  std::vector<std::uint8_t> bytes(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / realtime::kPcmSampleRate);
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32'767.0));
    bytes[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
  }
  return bytes;
}

std::vector<std::uint8_t> pcm_silence(std::size_t samples) { return std::vector<std::uint8_t>(samples * 2, 0); }

// Bytes are taken unchanged, with no header skipped. A file that cannot be opened gives an empty
// vector.
std::vector<std::uint8_t> pcm_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FakeCaptures::FakeCaptures(std::chrono::milliseconds idle_wait) : idle_wait_(idle_wait) {}

// The threads are moved out under the lock but joined after it is released, because run() needs
// the mutex to finish. Steps still queued at this point are dropped.
FakeCaptures::~FakeCaptures() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    for (auto& c : captures_)
      if (c->thread.joinable()) threads.push_back(std::move(c->thread));
  }
  changed_.notify_all();
  for (auto& t : threads) t.join();
}

// The returned callbacks hold a bare `this`, so this object must outlive them. The capture options
// are ignored.
realtime::AudioCaptures FakeCaptures::slots() {
  realtime::AudioCaptures captures;
  captures.start_mic_capture = [this](std::shared_ptr<realtime::AudioFrameSink> sink,
                                      const realtime::MicCaptureOptions&) { return start(Kind::Mic, std::move(sink)); };
  captures.spawn_audiotee = [this](std::shared_ptr<realtime::AudioFrameSink> sink, const realtime::SystemAudioOptions&) {
    return start(Kind::System, std::move(sink));
  };
  return captures;
}

void FakeCaptures::install(StateRegistry& registry) {
  registry.manage(std::make_shared<realtime::AudioCaptures>(slots()));
}

void FakeCaptures::fail_next_start(std::string text) {
  std::lock_guard lock(mutex_);
  next_failure_ = std::move(text);
}

// A pending failure is used up by the first start that meets it, before any child is spawned.
Result<void> FakeCaptures::start(Kind kind, std::shared_ptr<realtime::AudioFrameSink> sink) {
  {
    std::lock_guard lock(mutex_);
    if (next_failure_) {
      auto text = std::move(*next_failure_);
      next_failure_.reset();
      return error(std::move(text));
    }
  }
  Started info{kind, -1};
  if (kind == Kind::System) {
    // A real child in place of the helper, long-lived unless killed.
    pid_t pid = -1;
    char arg0[] = "sleep";
    char arg1[] = "600";
    char* argv[] = {arg0, arg1, nullptr};
    if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return error("fake: cannot start sleep");
    auto helper = std::make_shared<realtime::HelperProcess>(pid);
    // If the sink refuses the helper, the child is killed here, since no capture will be recorded
    // for it.
    if (auto refused = sink->keep_helper(helper)) {
      helper->kill();
      return error(std::move(*refused));
    }
    info.helper_pid = pid;
  }
  std::lock_guard lock(mutex_);
  auto capture = std::make_unique<Capture>();
  capture->info = info;
  capture->sink = std::move(sink);
  // The record is owned through a unique_ptr, so this pointer stays valid when the vector grows.
  // The new thread blocks on the mutex held here until its handle has been stored.
  Capture* raw = capture.get();
  captures_.push_back(std::move(capture));
  raw->thread = std::thread([this, raw] { run(*raw); });
  return {};
}

void FakeCaptures::run(Capture& capture) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (shutting_down_) break;
    // False means the wait ran out with nothing queued; a queued step skips the wait altogether.
    if (capture.steps.empty() && !changed_.wait_for(lock, idle_wait_, [&] { return shutting_down_ || !capture.steps.empty(); })) {
      // An empty wait: a streamed frame, or an idle report.
      auto streamed = capture.streamed;
      lock.unlock();
      const auto answer = streamed ? capture.sink->frame(*streamed) : capture.sink->idle();
      lock.lock();
      if (answer == realtime::SinkAnswer::Stop) break;
      continue;
    }
    if (shutting_down_) break;
    Step step = std::move(capture.steps.front());
    capture.steps.pop_front();
    // The step has already left the queue, so this flag keeps wait_drained() from reporting
    // success while the sink is still handling it.
    capture.busy = true;
    lock.unlock();
    bool stop = false;
    bool accepted = false;
    if (auto* fed = std::get_if<Fed>(&step)) {
      accepted = capture.sink->frame(fed->bytes) == realtime::SinkAnswer::Continue;
      stop = !accepted;
    } else {
      capture.sink->failed();
      stop = true;
    }
    lock.lock();
    capture.busy = false;
    if (accepted) ++capture.accepted;
    changed_.notify_all();
    if (stop) break;
  }
  lock.unlock();
  // Called before the flag is set, so wait_ended() returns true only once the sink's ended() has
  // returned.
  capture.sink->ended();
  lock.lock();
  capture.ended = true;
  capture.steps.clear();
  capture.sink.reset();
  changed_.notify_all();
}

// Callers hold the mutex. With three captures, no index picks number 2 and index 3 gives null; the
// empty check keeps size() - 1 from wrapping.
FakeCaptures::Capture* FakeCaptures::pick(std::optional<std::size_t> index) {
  if (captures_.empty()) return nullptr;
  const std::size_t i = index.value_or(captures_.size() - 1);
  return i < captures_.size() ? captures_[i].get() : nullptr;
}

const FakeCaptures::Capture* FakeCaptures::pick(std::size_t index) const {
  return index < captures_.size() ? captures_[index].get() : nullptr;
}

// Bytes for an unknown or ended capture are dropped silently.
void FakeCaptures::feed(std::vector<std::uint8_t> bytes, std::optional<std::size_t> capture) {
  std::lock_guard lock(mutex_);
  if (auto* c = pick(capture); c && !c->ended) c->steps.push_back(Fed{std::move(bytes)});
  changed_.notify_all();
}

// Nothing is woken here: the capture reads the new value when its current wait runs out. Streamed
// frames do not add to accepted().
void FakeCaptures::stream(std::optional<std::vector<std::uint8_t>> frame, std::optional<std::size_t> capture) {
  std::lock_guard lock(mutex_);
  if (auto* c = pick(capture)) c->streamed = std::move(frame);
}

// The breakdown queues behind frames already fed, so those reach the sink first unless it answers
// Stop.
void FakeCaptures::die(std::optional<std::size_t> capture) {
  std::lock_guard lock(mutex_);
  if (auto* c = pick(capture); c && !c->ended) c->steps.push_back(Die{});
  changed_.notify_all();
}

std::size_t FakeCaptures::started_count() const {
  std::lock_guard lock(mutex_);
  return captures_.size();
}

std::optional<FakeCaptures::Started> FakeCaptures::started(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (const auto* c = pick(index)) return c->info;
  return std::nullopt;
}

std::size_t FakeCaptures::accepted(std::size_t index) const {
  std::lock_guard lock(mutex_);
  const auto* c = pick(index);
  return c ? c->accepted : 0;
}

bool FakeCaptures::ended(std::size_t index) const {
  std::lock_guard lock(mutex_);
  const auto* c = pick(index);
  return c && c->ended;
}

bool FakeCaptures::wait_ended(std::size_t index, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] {
    const auto* c = pick(index);
    return c && c->ended;
  });
}

// An ended capture counts as drained, even if it stopped before taking all its frames.
bool FakeCaptures::wait_drained(std::size_t index, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] {
    const auto* c = pick(index);
    return c && (c->ended || (c->steps.empty() && !c->busy));
  });
}

}  // namespace kiru::testing
