#pragma once
// The desktop portals on the session bus, for the Wayland paths of the
// platform layer: a connection of our own whose replies and signals are
// handled on a thread of our own ("portal"), so no caller depends on the
// main loop running and a portal that never answers holds only a bounded
// wait. Requests follow the portal's Request/Response pattern.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace kiru::platform::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

// Owns one reference to a GVariant.
struct VariantUnref {
  void operator()(GVariant* v) const { if (v) g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A Response: 0 granted, 1 cancelled by the user, 2 refused otherwise.
struct Answer {
  std::uint32_t response = 2;
  Variant results;  // a{sv}
};

class Bus {
 public:
  // Connects to the session bus; fails with the reason.
  static Result<std::shared_ptr<Bus>> open();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The interface's "version" property on the portal; fails when the portal
  // or the interface is absent.
  Result<std::uint32_t> version(const char* interface, std::chrono::milliseconds wait);

  // Calls `method` of `interface` and waits for its Request's Response.
  // `params` builds the call's arguments from the request's handle token
  // (the caller puts it in the options as "handle_token"). Any thread but
  // the portal's.
  Result<Answer> request(const char* interface, const char* method,
                         const std::function<GVariant*(const std::string& token)>& params,
                         std::chrono::milliseconds wait);

  // A plain method call on the portal (no Request), its reply or the reason.
  Result<Variant> call(const char* interface, const char* method, GVariant* params, std::chrono::milliseconds wait,
                       GUnixFDList** out_fds = nullptr);

  // Runs `on_signal` on the portal thread for every `member` of `interface`
  // the portal emits; its parameters are borrowed. Until the Bus goes.
  void subscribe(const char* interface, const char* member, std::function<void(GVariant*)> on_signal);

  // Runs fn once on the portal thread after `delay` (no thread waits for it);
  // dropped unrun when the Bus goes first.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);

  // A fresh token for handle_token / session_handle_token.
  std::string token();
  GDBusConnection* connection() const { return connection_; }

 private:
  Bus() = default;
  struct Loop;
  GDBusConnection* connection_ = nullptr;
  std::unique_ptr<Loop> loop_;
  std::string sender_;  // our unique name as it appears in request paths
};

}  // namespace kiru::platform::portal
