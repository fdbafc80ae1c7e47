// Global shortcuts of a Wayland session through the GlobalShortcuts portal:
// one portal session for the app's life, its whole set bound at once by id.
// Activations arrive on the portal thread and are handed to the main thread.

#include <fmt/format.h>

#include <mutex>

#include "core/logging/log.h"
#include "shell/platform/hotkeys.h"
#include "shell/platform/linux/main_context.h"
#include "shell/platform/linux/portal_session.h"
#include "shell/platform/session.h"

namespace kiru::platform {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// Owns one portal session: bind fills it, the destructor closes it. The shared bus is kept so that
// the connection is still there for that last call.
class PortalShortcuts final : public ShortcutSet {
 public:
  PortalShortcuts(std::shared_ptr<portal::Bus> bus, std::string session, PortalShortcutOptions options)
      : bus_(std::move(bus)), session_(std::move(session)), options_(options) {}

  ~PortalShortcuts() override {
    // The desktop forgets the bindings with the session.
    g_dbus_connection_call(bus_->connection(), portal::kBusName, session_.c_str(), "org.freedesktop.portal.Session",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Close is sent without waiting for an answer, so the message may still be queued; flushing
    // sends it out before the bus is released or the process ends.
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
  }

  // Blocks until the request returns and holds binding_ all that time, so a second caller waits
  // its turn. The set must be complete: a shortcut left out of it is no longer bound afterwards.
  Result<void> bind(const std::vector<ShortcutBinding>& set) override {
    std::lock_guard lock(binding_);
    auto answer = bus_->request(
        kInterface, "BindShortcuts",
        [&](const std::string& token) {
          // Builds the array of (id, properties) pairs. The builders' results are floating
          // references, which the @ in the format strings hands over to the enclosing value, so
          // nothing is released here.
          GVariantBuilder shortcuts;
          g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
          for (const auto& s : set) {
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
            // Only a suggestion to the desktop, which may give the shortcut another key;
            // activations are therefore matched by id and not by accelerator.
            g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                                  g_variant_new_string(portal_trigger(s.accelerator).c_str()));
            g_variant_builder_add(&shortcuts, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&props));
          }
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          return g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), g_variant_builder_end(&shortcuts), "",
                               g_variant_builder_end(&options));
        },
        options_.answer_wait);
    if (!answer) return error(answer.error());
    // The request can be answered and still be turned down: a missing answer is the bus's error, a
    // response other than 0 the desktop's refusal.
    if (answer->response != 0)
      return error(fmt::format("the desktop refused the shortcuts (portal response {})", answer->response));
    return {};
  }

 private:
  std::shared_ptr<portal::Bus> bus_;
  std::string session_;
  PortalShortcutOptions options_;
  std::mutex binding_;  // one BindShortcuts at a time: each replaces the whole set
};

}  // namespace

// Goes from the cheapest check to the session itself: session kind, bus, interface version, then
// CreateSession, returning at the first failure. The set comes back with nothing bound; the caller
// binds it afterwards, when both signals are already subscribed, so no activation can come too
// early.
Result<std::unique_ptr<ShortcutSet>> create_portal_shortcuts(ShortcutSetHandler handler, PortalShortcutOptions options) {
  if (current_session_kind() != SessionKind::Wayland) return error(std::string("this is no Wayland session"));
  auto bus = portal::Bus::open();
  if (!bus) return error(bus.error());
  // The version number itself is not used; reading it shows that the portal has this interface
  // before a session is asked for.
  if (auto version = (*bus)->version(kInterface, options.answer_wait); !version)
    return error(fmt::format("the desktop portal offers no GlobalShortcuts ({})", version.error()));

  auto created = (*bus)->request(
      kInterface, "CreateSession",
      [&](const std::string& token) {
        GVariantBuilder options_dict;
        g_variant_builder_init(&options_dict, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options_dict, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // A second token, separate from the request's: handle_token names the request that will
        // carry the answer, this one the session that outlives it.
        g_variant_builder_add(&options_dict, "{sv}", "session_handle_token",
                              g_variant_new_string((*bus)->token().c_str()));
        return g_variant_new("(@a{sv})", g_variant_builder_end(&options_dict));
      },
      options.answer_wait);
  if (!created) return error(fmt::format("no shortcut session: {}", created.error()));
  if (created->response != 0)
    return error(fmt::format("the desktop refused a shortcut session (portal response {})", created->response));
  // The lookup yields a pointer into the results, without a copy, and fails if the entry is
  // missing or is no string.
  const gchar* session = nullptr;
  if (!created->results || !g_variant_lookup(created->results.get(), "session_handle", "&s", &session) || !session)
    return error(std::string("the desktop's shortcut session has no handle"));
  // Copied because the session handle must outlive the answer: the signal filters and the set's
  // destructor both need it.
  std::string handle = session;

  // Activated and Deactivated: (o session_handle, s shortcut_id, t timestamp, a{sv} options).
  auto relay = [handle, handler](HotkeyState state) {
    return [handle, handler, state](GVariant* parameters) {
      // g_variant_get requires a value that matches its format, so a signal of another shape is
      // dropped first.
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
      const gchar* from = nullptr;
      const gchar* id = nullptr;
      g_variant_get(parameters, "(&o&st@a{sv})", &from, &id, nullptr, nullptr);
      // Signals of other sessions are ignored by comparing the handle with ours.
      if (!from || handle != from || !id) return;
      // The id points into parameters, which may be gone when the main thread gets to it, so it
      // travels as a string of its own.
      run_on_main_context([handler, state, id = std::string(id)] {
        if (handler) handler(id, state);
      });
    };
  };
  (*bus)->subscribe(kInterface, "Activated", relay(HotkeyState::Pressed));
  (*bus)->subscribe(kInterface, "Deactivated", relay(HotkeyState::Released));
  // The handle can be moved out here because the two signal handlers hold their own copies.
  return std::unique_ptr<ShortcutSet>(std::make_unique<PortalShortcuts>(std::move(*bus), std::move(handle), options));
}

}  // namespace kiru::platform
