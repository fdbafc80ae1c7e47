#pragma once
// The shared state objects of the running app, one per type. Each is
// registered once during start-up (a second registration of a type is
// ignored) and lives until the process ends.

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace kiru {

class StateRegistry {
 public:
  // Registers `value` under its type; false (and `value` dropped) when that
  // type already has one.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.push_back(typeid(T).name());
    return inserted;
  }
  template <class T, class... Args>
  bool manage_new(Args&&... args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // The registered object of that type, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Mangled type names in registration order (for diagnostics and tests).
  std::vector<std::string> registration_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> states_;
  std::vector<std::string> order_;
};

}  // namespace kiru
