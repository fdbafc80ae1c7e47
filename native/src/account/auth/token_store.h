#pragma once
// The session token: the process-wide cache (AuthTokenCache), one keychain
// item that survives restarts (service "kiru-app", account "session-token",
// the token's UTF-8 bytes and nothing else), and the development override
// KIRU_DEV_AUTH_TOKEN. The token itself is never logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/auth/auth_token_cache.h"
#include "core/result.h"
#include "shell/platform/keychain.h"

namespace kiru::auth {

inline constexpr std::string_view kDevTokenVariable = "KIRU_DEV_AUTH_TOKEN";
inline constexpr std::chrono::milliseconds kKeychainReadLimit{5000};

// Texts of this module.
inline constexpr std::string_view kDeleteFailedPrefix = "Impossible d'effacer le token du trousseau: ";
inline constexpr std::string_view kKeychainReadFailedPrefix = "Lecture du token depuis le trousseau échouée: ";
inline constexpr std::string_view kWorkerFailedPrefix = "Keychain worker failed: ";
std::string keychain_timeout_text(std::chrono::milliseconds limit);  // "Keychain read timed out after 5000 ms"

// The store's text for a failure status, or "error code {}" when it has none.
std::string keychain_status_text(const platform::KeychainStatus& status);

// Adds or updates the item; the store's status (ok means written).
platform::KeychainStatus write_keychain_token(platform::Keychain& keychain, std::string_view bytes);
// The item's text, or the status text; bytes that are not UTF-8 give
// "invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}".
Result<std::string> read_keychain_token(platform::Keychain& keychain);
// Deletes the item (none there counts as done) and then empties the cache;
// a refused delete keeps both and answers
// "Impossible d'effacer le token du trousseau: {}".
Result<void> delete_keychain_token(platform::Keychain& keychain, const AuthTokenCache& cache);

// {"isAuthenticated": token present, "token": token or null}, in that order.
nlohmann::ordered_json auth_state(const std::optional<std::string>& token);

struct AuthStateOptions {
  std::chrono::milliseconds keychain_limit = kKeychainReadLimit;
};

// The override first, then the cache, then the one keychain load of the
// process run: its read runs on `blocking` and is awaited at most
// keychain_limit; a late result is dropped. Never fails; a failed load logs
// one warning and answers signed-out.
boost::asio::awaitable<nlohmann::ordered_json> get_auth_state(const AuthTokenCache& cache,
                                                              std::shared_ptr<platform::Keychain> keychain,
                                                              boost::asio::any_io_executor blocking,
                                                              AuthStateOptions options = {});

inline constexpr std::chrono::milliseconds kKeychainWriteLimit{5000};
std::string keychain_write_timeout_text(std::chrono::milliseconds limit);  // "Keychain write timed out after 5000 ms"

// One change of the keychain item, in the order of asking (KeychainWrites):
// the ticket is taken on construction; copies share it.
class KeychainChange {
 public:
  explicit KeychainChange(const AuthTokenCache& cache);
  // Blocking: runs `change` in its turn and answers its status, or none
  // when a later change was asked for meanwhile or this one was abandoned
  // (then it never touches the keychain). A throwing change answers a
  // failure status.
  std::optional<platform::KeychainStatus> run(const std::function<platform::KeychainStatus()>& change) const;
  // The asker gave up: if the change has not started, it never will.
  void abandon() const;
  // Sets the cached token, unless a later change was asked for (that one
  // decides the cache).
  void cache(std::optional<std::string> token) const;

 private:
  std::shared_ptr<KeychainWrites> writes_;
  std::shared_ptr<Guarded<std::optional<std::string>>> cached_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
  std::uint64_t ticket_;
};

struct KeychainWriteOptions {
  std::chrono::milliseconds limit = kKeychainWriteLimit;
};

// Writes the keychain on `blocking`, awaited at most `limit`, and caches
// the token whatever the keychain said; a refused write answers the store's
// text, one past the limit keychain_write_timeout_text (and is abandoned).
boost::asio::awaitable<Result<void>> save_token(const AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain,
                                                std::string token, boost::asio::any_io_executor blocking,
                                                KeychainWriteOptions options = {});
// Deletes the item on `blocking` (delete_keychain_token's rules), awaited
// at most `limit`; past it, "Impossible d'effacer le token du trousseau:
// Keychain write timed out after {} ms" and the cache is kept.
boost::asio::awaitable<Result<void>> clear_token(const AuthTokenCache& cache, std::shared_ptr<platform::Keychain> keychain,
                                                 boost::asio::any_io_executor blocking, KeychainWriteOptions options = {});

}  // namespace kiru::auth
