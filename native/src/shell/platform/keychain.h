#pragma once
// The system's store of secrets, one item per (service, account): add or
// replace its bytes, read them back, delete it. Calls block (the store may
// be another process) and never run on the main thread or a runtime worker.

#include <memory>
#include <string>
#include <string_view>

namespace kiru::platform {

inline constexpr std::string_view kKeychainService = "kiru-app";
inline constexpr std::string_view kKeychainAccount = "session-token";

// Status numbers of the store's answers (the macOS keychain's, kept by every
// backend so that callers reason about one set).
inline constexpr int kKeychainOk = 0;
inline constexpr int kKeychainItemNotFound = -25300;
inline constexpr int kKeychainDuplicateItem = -25299;
inline constexpr int kKeychainBadParameter = -50;
inline constexpr int kKeychainFailure = -1;  // any other refusal of the store

struct KeychainStatus {
  int code = kKeychainOk;
  std::string message;  // the store's own text for a failure; may be empty
  bool ok() const { return code == kKeychainOk; }
};

struct KeychainRead {
  KeychainStatus status;
  std::string bytes;  // the item's data when status is ok
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // Adds the item, or replaces the data of the existing one.
  virtual KeychainStatus write(std::string_view service, std::string_view account, std::string_view bytes) = 0;
  // The item's data; kKeychainItemNotFound when there is none.
  virtual KeychainRead read(std::string_view service, std::string_view account) = 0;
  // Removes the item; kKeychainItemNotFound when there was none.
  virtual KeychainStatus remove(std::string_view service, std::string_view account) = 0;
};

// The platform's store (the Secret Service on Linux); one per process.
std::shared_ptr<Keychain> system_keychain();

}  // namespace kiru::platform
