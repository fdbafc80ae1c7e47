#pragma once
// The account commands called as the shell calls them, against the fake
// backend: KIRU_API_URL_DEV points at it for the life of the fixture, and
// every event sent to all windows is recorded.

#include <stdlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "fake_backend.h"
#include "account/auth/session.h"
#include "core/commands/events.h"
#include "account/usage/usage_commands.h"

namespace kiru::account::testing {

using commands::testing::ok;
using commands::testing::rejected;
using kiru::testing::FakeBackend;
using kiru::testing::RecordedRequest;
using kiru::testing::Reply;
using Json = kiru::Json;
using namespace std::chrono_literals;

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  void set(const char* value) {
    if (value) ::setenv(name_, value, 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline constexpr auto account_table() {
  return commands::make_table_from(auth::session_commands(), usage::usage_commands());
}
inline constexpr auto kTable = account_table();

struct Sent {
  std::string event;
  Json payload;
  friend bool operator==(const Sent&, const Sent&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Sent& s) { return os << s.event << " " << s.payload.dump(); }

class AccountFixture : public ::testing::Test {
 protected:
  AccountFixture() {
    host_.registry.manage(cache);
    host_.registry.manage(std::make_shared<commands::EventSink>(commands::EventSink{
        [this](std::string_view event, const Json& payload) {
          std::lock_guard lock(mutex_);
          sent_.push_back({std::string(event), payload});
        }}));
  }

  std::string call(std::string command, Json args = Json::object()) {
    return host_.call(kTable, std::move(command), std::move(args));
  }
  // Registers shortened request limits (the first registration wins).
  void limit_requests(std::chrono::milliseconds limit) {
    host_.registry.manage(std::make_shared<auth::SessionOptions>(auth::SessionOptions{limit}));
    host_.registry.manage(std::make_shared<usage::UsageOptions>(usage::UsageOptions{limit}));
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear_sent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  boost::asio::io_context& io() { return host_.io; }

  FakeBackend backend;
  ScopedEnv base{"KIRU_API_URL_DEV", backend.base_url().c_str()};
  std::shared_ptr<usage::UsageCache> cache = std::make_shared<usage::UsageCache>();

 private:
  commands::testing::TestHost host_;
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

}  // namespace kiru::account::testing
