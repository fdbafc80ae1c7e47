#pragma once
// Commands of the chat and session-record groups called as the shell calls
// them, against the fake backend: a real notes database in a temporary
// folder, the host's pool for the blocking transfers, and every event
// recorded with the window it went to.

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/temp_files.h"
#include "fake_backend.h"
#include "ai/chat/chat_commands.h"
#include "library/notes/notes_db.h"
#include "library/notes/ids_and_time.h"

namespace kiru::chat::testing {

using commands::testing::Answer;
using kiru::testing::FakeBackend;
using kiru::testing::RecordedRequest;
using kiru::testing::Reply;
using Json = kiru::Json;

struct Sent {
  std::string event;
  std::string payload;  // JSON text
  std::string target;   // the window label, or "*" for every window
  friend bool operator==(const Sent&, const Sent&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.target << " " << s.event << " " << s.payload;
}

class ChatFixture : public ::testing::Test {
 protected:
  ChatFixture() {
    ::setenv("KIRU_API_URL_DEV", backend.base_url().c_str(), 1);
    host_.registry.manage(std::make_shared<commands::EventSink>(commands::EventSink{
        [this](std::string_view event, const Json& payload) { record(event, payload, "*"); },
        [this](std::string_view window) -> commands::EventEmitter {
          return [this, label = std::string(window)](std::string_view event, const Json& payload) {
            record(event, payload, label);
          };
        }}));
    auto notes = db::open_notes_db(dir_.path());
    if (!notes) throw std::runtime_error(notes.error());
    notes_ = *notes;
    host_.registry.manage(notes_);
  }
  ~ChatFixture() override {
    host_.pool.join();
    ::unsetenv("KIRU_API_URL_DEV");
  }

  // Starts the call as the shell hands it over; run() drives it.
  template <class Table>
  Answer start(const Table& table, std::string command, Json args, std::string window = "ask") {
    Answer answer;
    commands::route(table, host_.host(), kiru::commands::Invocation{std::move(command), std::move(args), std::move(window)},
                    answer.responder());
    return answer;
  }

  // Runs the tasks until every given call has its answer (a stuck call
  // shows as "unanswered" after a generous cap).
  void run(std::initializer_list<const Answer*> answers) {
    auto& io = host_.io;
    io.restart();
    auto guard = boost::asio::make_work_guard(io);
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto all_answered = [&] {
      for (const Answer* a : answers)
        if (!a->answered()) return false;
      return true;
    };
    while (!all_answered() && std::chrono::steady_clock::now() < cap) io.run_one_for(std::chrono::milliseconds(20));
    guard.reset();
    io.poll();
  }

  template <class Table>
  std::string call(const Table& table, std::string command, Json args, std::string window = "ask") {
    Answer answer = start(table, std::move(command), std::move(args), std::move(window));
    run({&answer});
    return answer.text();
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<Sent> sent_named(std::string_view event) const {
    std::vector<Sent> out;
    for (auto& s : sent())
      if (s.event == event) out.push_back(s);
    return out;
  }
  db::NotesDb& notes() { return *notes_; }
  boost::asio::io_context& io() { return host_.io; }
  boost::asio::any_io_executor blocking() { return host_.pool.get_executor(); }

  FakeBackend backend;

 private:
  void record(std::string_view event, const Json& payload, std::string target) {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(event), payload.dump(), std::move(target)});
  }

  kiru::testing::TempDir dir_;
  commands::testing::TestHost host_;
  std::shared_ptr<db::NotesDb> notes_;
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

}  // namespace kiru::chat::testing
