#pragma once
// The session token of this process run: a cache in memory and the
// once-only guard of the single keychain read. Both parts are shared by
// reference with every task that uses them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/state/async_lock.h"
#include "core/state/guarded.h"

namespace kiru::auth {

// The keychain is read once per process run: whoever holds the permit reads,
// then marks the load done; later holders find it done and skip the read.
struct KeychainLoad {
  std::atomic<bool> done{false};
  AsyncLock permit;
};

// Changes of the keychain item (save, clear, sign-in) in the order they were
// asked for: each takes the next ticket when asked; one talks to the
// keychain at a time (`turn`), and one that was overtaken by a later ticket
// or given up by its asker never runs, so a late write cannot bring back a
// token a later clear removed.
struct KeychainWrites {
  std::atomic<std::uint64_t> latest{0};
  std::mutex turn;
};

// Registered 5th: no session token cached.
struct AuthTokenCache {
  // Held only while the value is copied in or out; never across a keychain
  // call, a wait or another lock.
  std::shared_ptr<Guarded<std::optional<std::string>>> cached_token =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<KeychainLoad> keychain_loaded = std::make_shared<KeychainLoad>();
  std::shared_ptr<KeychainWrites> keychain_writes = std::make_shared<KeychainWrites>();

  // A copy of the cached token; a failed lock reads as no token.
  std::optional<std::string> cached_session_token() const {
    auto copy = cached_token->with([](const std::optional<std::string>& token) { return token; });
    return copy ? std::move(*copy) : std::nullopt;
  }
  // Replaces the cached token (none empties it); a failed lock drops the value.
  void set_cached_session_token(std::optional<std::string> token) const {
    (void)cached_token->with([&](std::optional<std::string>& cached) { cached = std::move(token); });
  }
};

}  // namespace kiru::auth
