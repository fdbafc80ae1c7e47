// The microphone through libpulse's own main loop, driven here step by step
// so every wait has a deadline: libpulse's replies have time limits of tens
// of seconds, far too long for a page waiting on a status.

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

#include <chrono>
#include <functional>
#include <string>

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

class SoundServerMicrophone final : public MicrophoneAccess {
 public:
  explicit SoundServerMicrophone(SoundServerOptions options) : options_(std::move(options)) {}

  MicrophoneStatus status() override {
    Connection connection(options_, options_.status_limit);
    switch (connection.connect()) {
      case Connection::Outcome::Denied:
        return MicrophoneStatus::Denied;
      case Connection::Outcome::Failed:
        return MicrophoneStatus::NotDetermined;
      case Connection::Outcome::Ready:
        break;
    }
    return connection.default_source() ? MicrophoneStatus::Granted : MicrophoneStatus::NotDetermined;
  }

  bool request() override {
    Connection connection(options_, options_.request_limit);
    if (connection.connect() != Connection::Outcome::Ready) return false;
    const auto source = connection.default_source();
    return source && connection.open_record_stream(*source);
  }

 private:
  SoundServerOptions options_;
};

}  // namespace

std::shared_ptr<MicrophoneAccess> sound_server_microphone(SoundServerOptions options) {
  return std::make_shared<SoundServerMicrophone>(std::move(options));
}

}  // namespace kiru::platform
