/*
 * Stands in for the platform keychain, with the test deciding when calls proceed and how they end.
 * Each call counts itself, waits at its gate, applies any scripted refusal, and then touches the
 * map. Reads wait on one flag, writes and deletes on another, and open_gate() releases both. One
 * mutex guards the map and the flags.
 */
#pragma once
// A keychain in memory for tests of the token cache: one map, counted calls,
// scripted refusals, and gates that hold reads, or writes and deletes, until
// the test opens them.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/platform/keychain.h"

namespace kiru::testing {

class MemoryKeychain : public platform::Keychain {
 public:
  platform::KeychainStatus write(std::string_view service, std::string_view account, std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so a test can see from the counter that a call has arrived while it
    // is still held.
    ++writes;
    // Waiting releases mutex_, so item(), put() and open_gate() still work while calls are held.
    gate_changed_.wait(lock, [&] { return !writes_held_; });
    // Checked after the gate, so a refusal set while the write is held can still apply; a refused
    // write leaves the old item in place.
    if (refuse_write) return *refuse_write;
    items_[key(service, account)] = std::string(bytes);
    return {};
  }

  platform::KeychainRead read(std::string_view service, std::string_view account) override {
    {
      std::unique_lock lock(mutex_);
      ++reads;
      gate_changed_.wait(lock, [&] { return !gate_closed_; });
      if (throw_on_read) throw std::runtime_error("store crashed");
      auto it = items_.find(key(service, account));
      if (it == items_.end()) return {{platform::kKeychainItemNotFound, "no such item"}, {}};
      return {{}, it->second};
    }
  }

  platform::KeychainStatus remove(std::string_view service, std::string_view account) override {
    std::unique_lock lock(mutex_);
    ++removes;
    gate_changed_.wait(lock, [&] { return !writes_held_; });
    if (refuse_remove) return *refuse_remove;
    if (items_.erase(key(service, account)) == 0) return {platform::kKeychainItemNotFound, "no such item"};
    return {};
  }

  // Looks at the stored item directly, without counting as a read or waiting at a gate.
  std::optional<std::string> item() {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(platform::kKeychainService, platform::kKeychainAccount));
    return it == items_.end() ? std::nullopt : std::optional(it->second);
  }
  void put(std::string bytes) {
    std::lock_guard lock(mutex_);
    items_[key(platform::kKeychainService, platform::kKeychainAccount)] = std::move(bytes);
  }
  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_closed_ = false;
      writes_held_ = false;
    }
    // Held reads, writes and deletes share this condition variable, so all are woken and each
    // rechecks its own flag.
    gate_changed_.notify_all();
  }
  // Writes and deletes wait until open_gate().
  void hold_writes() {
    std::lock_guard lock(mutex_);
    writes_held_ = true;
  }

  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> removes{0};
  std::optional<platform::KeychainStatus> refuse_write;
  std::optional<platform::KeychainStatus> refuse_remove;
  bool throw_on_read = false;

 private:
  static std::string key(std::string_view service, std::string_view account) {
    // The separator keeps pairs apart that would otherwise join alike: "ab" with "c" gives
    // "ab\nc", "a" with "bc" gives "a\nbc".
    return std::string(service) + '\n' + std::string(account);
  }
  std::mutex mutex_;
  std::condition_variable gate_changed_;
  bool gate_closed_ = false;
  bool writes_held_ = false;
  std::map<std::string, std::string> items_;
};

}  // namespace kiru::testing
