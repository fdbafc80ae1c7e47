// The microphone through libpulse's own main loop, driven here step by step
// so every wait has a deadline: libpulse's replies have time limits of tens
// of seconds, far too long for a page waiting on a status.

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "shell/platform/microphone_access.h"

namespace kiru::platform {

std::string_view microphone_status_text(MicrophoneStatus status) {
  switch (status) {
    case MicrophoneStatus::Granted:
      return "granted";
    case MicrophoneStatus::Denied:
      return "denied";
    case MicrophoneStatus::NotDetermined:
      break;
  }
  return "not-determined";
}

namespace {

using Clock = std::chrono::steady_clock;

// One connection to the sound server with a deadline for everything it does.
class Connection {
 public:
  Connection(const SoundServerOptions& options, std::chrono::milliseconds limit)
      : deadline_(Clock::now() + limit), server_(options.server) {
    loop_ = pa_mainloop_new();
    if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Kiru");
  }
  ~Connection() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A new limit for what follows, from now.
  void limit(std::chrono::milliseconds limit) { deadline_ = Clock::now() + limit; }
  bool ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

  // Ready, refused (access denied) or anything else.
  enum class Outcome { Ready, Denied, Failed };

  Outcome connect() {
    if (!context_) return Outcome::Failed;
    if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return pa_context_errno(context_) == PA_ERR_ACCESS ? Outcome::Denied : Outcome::Failed;
    const bool settled = run_until([this] {
      const auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return Outcome::Failed;
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) return Outcome::Ready;
    return pa_context_errno(context_) == PA_ERR_ACCESS ? Outcome::Denied : Outcome::Failed;
  }

  // The default source's name, when the server names one that exists.
  std::optional<std::string> default_source() {
    struct Found {
      bool done = false;
      std::optional<std::string> name;
    } server;
    if (!finish(pa_context_get_server_info(
                    context_,
                    [](pa_context*, const pa_server_info* info, void* data) {
                      auto& found = *static_cast<Found*>(data);
                      if (info && info->default_source_name && *info->default_source_name)
                        found.name = info->default_source_name;
                      found.done = true;
                    },
                    &server)) ||
        !server.name)
      return std::nullopt;
    Found source;
    if (!finish(pa_context_get_source_info_by_name(
            context_, server.name->c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              auto& found = *static_cast<Found*>(data);
              if (eol == 0 && info && info->name) found.name = info->name;
            },
            &source)))
      return std::nullopt;
    return source.name;
  }

  // Opens a record stream on `source`, waits for it to stand, closes it.
  bool open_record_stream(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_stream* stream = pa_stream_new(context_, "microphone check", &spec, nullptr);
    if (!stream) return false;
    bool ready = false;
    if (pa_stream_connect_record(stream, source.c_str(), nullptr, PA_STREAM_NOFLAGS) == 0) {
      run_until([stream] {
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      });
      ready = pa_stream_get_state(stream) == PA_STREAM_READY;
      pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    return ready;
  }

 private:
  // Runs the loop until `done` holds; false at the deadline or on a loop error.
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  // Waits for an introspection operation; false when it did not complete.
  bool finish(pa_operation* operation) {
    if (!operation) return false;
    const bool done = run_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return completed;
  }

  Clock::time_point deadline_;
  std::optional<std::string> server_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Every libpulse object of the check belongs to one thread of its own, which
// makes, uses and frees them; status() and request() hand it their question
// and wait for the answer within their limit. libpulse's main loop and
// context are not to be used from two threads, and the callers here are the
// UI thread (status polls) and a pool thread (requests).
class SoundServerMicrophone final : public MicrophoneAccess {
 public:
  explicit SoundServerMicrophone(SoundServerOptions options) : options_(std::move(options)) {
    worker_ = std::thread([this] { run(); });
    pthread_setname_np(worker_.native_handle(), "sound-server");
  }
  ~SoundServerMicrophone() override {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  MicrophoneStatus status() override {
    // One status question waits at a time, shared by every caller meanwhile:
    // polls while the worker is busy never pile up.
    std::shared_ptr<Answer<MicrophoneStatus>> answer;
    {
      std::lock_guard hold(mutex_);
      if (!pending_status_) {
        pending_status_ = std::make_shared<Answer<MicrophoneStatus>>();
        wake_.notify_all();
      }
      answer = pending_status_;
    }
    // The worker may be busy with a request: the last answer then stands.
    if (auto got = answer->wait_for(options_.status_limit + kPickUp)) return *got;
    std::lock_guard hold(mutex_);
    return last_status_;
  }

  bool request() override {
    std::shared_ptr<Answer<bool>> answer;
    {
      std::lock_guard hold(mutex_);
      if (!pending_request_) {
        pending_request_ = std::make_shared<Answer<bool>>();
        wake_.notify_all();
      }
      answer = pending_request_;
    }
    return answer->wait_for(options_.request_limit + options_.status_limit + kPickUp).value_or(false);
  }

 private:
  template <typename T>
  class Answer {
   public:
    void set(T value) {
      {
        std::lock_guard hold(mutex_);
        value_ = value;
      }
      done_.notify_all();
    }
    std::optional<T> wait_for(std::chrono::milliseconds limit) {
      std::unique_lock hold(mutex_);
      done_.wait_for(hold, limit, [this] { return value_.has_value(); });
      return value_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<T> value_;
  };

  void run() {
    std::unique_lock hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || pending_status_ || pending_request_; });
      if (stopping_) break;
      if (auto answer = std::exchange(pending_request_, nullptr)) {
        hold.unlock();
        answer->set(probe_record_stream());
        hold.lock();
      } else if (auto status = std::exchange(pending_status_, nullptr)) {
        hold.unlock();
        const auto found = query_status();
        hold.lock();
        last_status_ = found;
        status->set(found);
      }
    }
    hold.unlock();
    kept_.reset();
  }

  // A connection that stood is kept for the next query (pages poll the
  // status); one that failed or went away is made again.
  MicrophoneStatus query_status() {
    if (kept_ && kept_->ready()) {
      kept_->limit(options_.status_limit);
      if (kept_->default_source()) return MicrophoneStatus::Granted;
      if (kept_->ready()) return MicrophoneStatus::NotDetermined;
    }
    kept_.reset();
    auto connection = std::make_unique<Connection>(options_, options_.status_limit);
    switch (connection->connect()) {
      case Connection::Outcome::Denied:
        return MicrophoneStatus::Denied;
      case Connection::Outcome::Failed:
        return MicrophoneStatus::NotDetermined;
      case Connection::Outcome::Ready:
        break;
    }
    const bool source = connection->default_source().has_value();
    if (connection->ready()) kept_ = std::move(connection);
    return source ? MicrophoneStatus::Granted : MicrophoneStatus::NotDetermined;
  }

  bool probe_record_stream() {
    Connection connection(options_, options_.request_limit);
    if (connection.connect() != Connection::Outcome::Ready) return false;
    const auto source = connection.default_source();
    return source && connection.open_record_stream(*source);
  }

  // Time for the worker to take up a question it was free for.
  static constexpr std::chrono::milliseconds kPickUp{100};

  SoundServerOptions options_;
  std::mutex mutex_;
  MicrophoneStatus last_status_ = MicrophoneStatus::NotDetermined;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::shared_ptr<Answer<MicrophoneStatus>> pending_status_;
  std::shared_ptr<Answer<bool>> pending_request_;
  // The worker's alone.
  std::unique_ptr<Connection> kept_;
  std::thread worker_;
};

}  // namespace

std::shared_ptr<MicrophoneAccess> sound_server_microphone(SoundServerOptions options) {
  return std::make_shared<SoundServerMicrophone>(std::move(options));
}

}  // namespace kiru::platform
