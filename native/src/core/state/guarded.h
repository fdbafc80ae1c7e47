#pragma once
// A value behind its own lock, held for one operation. If an operation
// throws while holding it, the lock is marked failed ("poisoned") and every
// later user gets kPoisonedLock without touching the value.

#include <exception>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace kiru {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Runs fn(value) under the lock. fn may return a plain value, void or a
  // Result; the answer is a Result of the same value type.
  template <class F>
  auto with(F&& fn) {
    using R = std::invoke_result_t<F, T&>;
    using Out = detail_result_t<R>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return Out(error(std::string(kPoisonedLock)));
    try {
      if constexpr (std::is_void_v<R>) {
        fn(value_);
        return Out();
      } else {
        return Out(fn(value_));
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  template <class R>
  struct result_of {
    using type = Result<R>;
  };
  template <class V>
  struct result_of<Result<V>> {
    using type = Result<V>;
  };
  template <class R>
  using detail_result_t = typename result_of<R>::type;

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace kiru
