#pragma once
// What every listening-session test stands on: the states the session
// commands need, with a real usage outbox in a temporary folder, the fake
// backend (a signed-in user "u1", a mint answering secret "sec-1" and
// reservation "r1") and the fake realtime websocket server, the io_context
// on a thread of its own like the app's runtime, and the session's events
// recorded. The caller registers the audio captures (fake or real) before
// the first start. Calls go through the command table as the shell makes
// them, from the test thread playing the main thread.
//
// A derived fixture calls `shut_down()` first in its destructor, so the
// session stops while its own members (captures, sound server) still live.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "account/usage/outbox_fixture.h"
#include "app/command_table.h"
#include "fake_backend.h"
#include "fake_realtime_server.h"
#include "listening/audio_check/audio_check_state.h"
#include "listening/memory/listen_context_store.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"
#include "listening/transport/realtime_endpoint.h"
#include "support/account_fixture.h"
#include "support/temp_files.h"

namespace kiru::testing {

class SessionHost {
 public:
  static constexpr auto kWait = std::chrono::seconds(30);

  explicit SessionHost(realtime::RealtimeOptions options) {
    api_.emplace("KIRU_API_URL_DEV", backend.base_url().c_str());
    registry.manage_new<realtime::AudioCheckState>();
    registry.manage_new<realtime::RealtimeState>();
    registry.manage_new<realtime::ListenContextStore>();
    registry.manage(std::make_shared<realtime::RealtimeOptions>(options));
    registry.manage(origin);
    origin->origin = server.origin();
    auto opened = db::open_usage_outbox(dir.path());
    if (!opened.ok()) throw std::runtime_error("usage outbox: " + opened.error());
    outbox = opened.value();
    registry.manage(outbox);
    registry.manage_new<usage_outbox::UsageOutboxSignal>();
    registry.manage(std::make_shared<commands::EventSink>(commands::EventSink{[this](std::string_view e, const Json& p) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::string(e), p);
      events_changed_.notify_all();
    }}));
    backend.route("GET", "/api/auth/get-session", Reply::json(200, {{"user", {{"id", "u1"}}}}));
    mint_reply(Reply::json(200, {{"client_secret", {{"value", "sec-1"}}}, {"reservationId", "r1"}}));
    runner_ = std::thread([this] { io.run(); });
  }
  virtual ~SessionHost() { shut_down(); }
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // Stops the session and the runtime thread; once.
  void shut_down() {
    if (!runner_.joinable()) return;
    (void)call("stop_realtime_session");
    work_.reset();
    io.stop();
    runner_.join();
  }

  void mint_reply(Reply reply) { backend.route("POST", "/api/ai/openai/realtime-session", std::move(reply)); }

  // One call as the shell makes it from the window `label`; waits for its answer.
  std::string call(std::string name, Json args = Json::object(), std::string label = "main") {
    auto slot = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
    auto cv = std::make_shared<std::condition_variable>();
    commands::route(commands::command_table(), commands::Host{&registry, &io, nullptr, pool.get_executor()},
                    commands::Invocation{std::move(name), std::move(args), std::move(label)},
                    commands::Responder([slot, cv](Result<Json> r) {
                      std::lock_guard lock(slot->first);
                      slot->second = r.ok() ? "ok " + r.value().dump() : "error " + r.error();
                      cv->notify_all();
                    }));
    std::unique_lock lock(slot->first);
    cv->wait_for(lock, kWait, [&] { return slot->second.has_value(); });
    return slot->second.value_or("unanswered");
  }

  // The names of the events so far that start with `prefix`, the level and
  // metrics ticks left out.
  std::vector<std::string> event_names(std::string_view prefix = "realtime:") {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> names;
    for (auto& [n, p] : events_)
      if (n.starts_with(prefix) && n != "realtime:mic-level" && n != "realtime:debug-metrics") names.push_back(n);
    return names;
  }
  std::size_t count_of(std::string_view name) {
    std::lock_guard lock(events_mutex_);
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](auto& e) { return e.first == name; }));
  }
  bool wait_event(std::string_view name, std::size_t count = 1) {
    std::unique_lock lock(events_mutex_);
    return events_changed_.wait_for(lock, kWait, [&] {
      return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](auto& e) { return e.first == name; })) >= count;
    });
  }
  // The payload of the last event of that name (null when none).
  Json event_payload(std::string_view name) {
    std::lock_guard lock(events_mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  }
  void clear_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }

  TempDir dir;
  FakeBackend backend;
  FakeRealtimeServer server{Json{{"on_connect", Json::array({Json{{"type", "session.created"}}})}}};
  std::shared_ptr<realtime::RealtimeOrigin> origin = std::make_shared<realtime::RealtimeOrigin>();
  std::shared_ptr<db::UsageOutbox> outbox;
  StateRegistry registry;
  boost::asio::io_context io;
  boost::asio::thread_pool pool{2};

 private:
  std::optional<account::testing::ScopedEnv> api_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io);
  std::thread runner_;
  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace kiru::testing
