/*
 * Turns the host's loop on the test's own thread, with time and window visibility read from values
 * the test sets. start() hands a command to the table and returns; its answer may need run_until()
 * or pump() to turn the loop, which call() does for one command and status() for the watch's
 * state. The clocks stand still until a test writes mono_ms or wall_ms. Destruction stops the
 * watch, then drains the loop and the pool while those values still exist.
 */
#pragma once
// The capture commands called as the shell calls them, with the host's own
// loop driven by the test: a registered ScreenWatchState and CaptureServices
// whose clocks, visibility and grab the test holds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "ai/vision/capture_services.h"
#include "ai/vision/screen_watch.h"
#include "core/logging/log.h"
#include "support/command_harness.h"

namespace kiru::capture::testing {

using namespace std::chrono_literals;
using commands::testing::Answer;
using Json = kiru::Json;

constinit const auto kCaptureTable = commands::make_table_from(capture_commands());

class CaptureFixture : public ::testing::Test {
 protected:
  CaptureFixture() {
    // The service lambdas capture this, so none may run once the fixture is gone; that is why the
    // destructor pumps the loop and joins the pool.
    services->monotonic_now = [this] { return MonotonicClock::time_point(std::chrono::milliseconds(mono_ms.load())); };
    services->wall_now = [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_ms.load()));
    };
    services->input_window_visible = [this] { return visible.load(); };
    services->tick = 5ms;
    host.registry.manage(state);
    host.registry.manage(services);
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines);
    log::target(kLogTarget)->sinks().push_back(sink);
  }
  ~CaptureFixture() override {
    auto& sinks = log::target(kLogTarget)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    // Ends the detached loops before the loop goes.
    (void)state->watch.with([](ScreenWatch& w) { w.stop(); });
    // 50 ms is ten ticks of 5 ms, time for the loops to wake and see the stop.
    pump(50ms);
    host.pool.join();
  }

  Answer start(std::string command, Json args = Json::object()) {
    Answer answer;
    commands::route(kCaptureTable, host.host(), kiru::commands::Invocation{std::move(command), std::move(args), "input"},
                    answer.responder());
    return answer;
  }
  // Runs the loop until `done` holds, at most a generous cap.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds cap = 20s) {
    // An earlier call that ran out of work leaves the io_context stopped, and run_one_for would
    // then return at once.
    host.io.restart();
    // Keeps the loop waiting when its queue is empty, instead of stopping before later work is
    // posted.
    auto guard = boost::asio::make_work_guard(host.io);
    const auto end = std::chrono::steady_clock::now() + cap;
    while (!done() && std::chrono::steady_clock::now() < end) host.io.run_one_for(5ms);
    return done();
  }
  // Runs the loop for a while (for what must not happen).
  void pump(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    // The condition is the elapsed time; the extra second keeps the cap from ending the wait
    // first.
    run_until([&] { return std::chrono::steady_clock::now() >= end; }, span + 1s);
  }
  std::string call(std::string command, Json args = Json::object()) {
    Answer answer = start(std::move(command), std::move(args));
    run_until([&] { return answer.answered(); });
    return answer.text();
  }
  Json status() {
    const std::string text = call("screen_watch_status");
    EXPECT_TRUE(text.starts_with("ok ")) << text;
    // The answer is "ok " and then JSON, so parsing starts after three characters; any other
    // answer gives a null Json after the failed check.
    return text.starts_with("ok ") ? Json::parse(text.substr(3)) : Json();
  }
  std::string logged() const { return log_lines.str(); }

  std::shared_ptr<ScreenWatchState> state = std::make_shared<ScreenWatchState>();
  std::shared_ptr<CaptureServices> services = std::make_shared<CaptureServices>();
  std::atomic<long long> mono_ms{1'000'000};
  std::atomic<long long> wall_ms{1'700'000'000'000};
  std::atomic<bool> visible{true};
  std::ostringstream log_lines;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
  commands::testing::TestHost host;
};

}  // namespace kiru::capture::testing
