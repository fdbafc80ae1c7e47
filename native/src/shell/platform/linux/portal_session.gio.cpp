/*
 * Talks to the desktop portal over a private session bus connection and turns its signal-based
 * answers into blocking calls with a deadline. Opening a Bus connects, derives the name used in
 * request paths and starts a Loop, a thread with its own GLib main context. Plain calls block in
 * the calling thread, while a request queues its work on the loop and sleeps on a shared Pending
 * until a response, a failed call or the deadline settles it. Signal handlers and timers run on
 * the loop too, so they must not block it. Teardown goes from subscriptions to loop to connection.
 */
#include "shell/platform/linux/portal_session.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/logging/log.h"

namespace kiru::platform::portal {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr std::string_view kNoAnswer = "the desktop portal did not answer in time";

// Frees the error, so the caller's pointer dangles afterwards and must not be freed or read again.
std::string message_of(GError* e, std::string_view fallback) {
  std::string text = e && e->message ? e->message : std::string(fallback);
  if (e) g_error_free(e);
  return text;
}

// Runs a callback body on the portal thread; nothing escapes into GLib.
template <class F>
void guarded(F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    kiru::log::target()->error("portal callback failed: {}", e.what());
  } catch (...) {
    kiru::log::target()->error("portal callback failed");
  }
}

}  // namespace

// The context is declared before the loop because the loop is created from it. The thread starts
// in the constructor body, when both exist.
struct Bus::Loop {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  std::vector<guint> subscriptions;  // portal thread only

  Loop() {
    thread = std::thread([this] {
      // GDBus delivers signals and async replies to the context that was thread-default where the
      // subscription or call was made. Without this push they would go to the default main context
      // instead.
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }

  // Queues fn on the portal thread.
  void invoke(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  ~Loop() {
    g_main_loop_quit(loop);
    // The thread uses both loop and context, so it has to end before either is released.
    if (thread.joinable()) thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

Result<std::shared_ptr<Bus>> Bus::open() {
  GError* failure = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!address) return error(fmt::format("no session bus: {}", message_of(failure, "unknown address")));
  // A connection of our own rather than GIO's shared one, so the destructor can close it without
  // cutting off other users. The message bus flag makes GIO register with the bus, which assigns
  // the unique name read below.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  g_free(address);
  if (!connection) return error(fmt::format("cannot reach the session bus: {}", message_of(failure, "refused")));
  // With this flag set, GIO would raise SIGTERM in the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  auto bus = std::shared_ptr<Bus>(new Bus());
  bus->connection_ = connection;
  // The portal puts the caller's unique name in its request paths without the colon and with dots
  // as underscores: ":1.42" becomes "1_42".
  std::string sender = g_dbus_connection_get_unique_name(connection);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  bus->sender_ = std::move(sender);
  bus->loop_ = std::make_unique<Loop>();
  return bus;
}

Bus::~Bus() {
  if (loop_) {
    // Subscriptions go on the thread that made them, before the loop stops.
    std::promise<void> unsubscribed;
    auto done = unsubscribed.get_future();
    loop_->invoke([this, &unsubscribed] {
      for (guint id : loop_->subscriptions) g_dbus_connection_signal_unsubscribe(connection_, id);
      loop_->subscriptions.clear();
      unsubscribed.set_value();
    });
    (void)done.wait_for(std::chrono::seconds(2));
    loop_.reset();
  }
  // Closed only after the loop thread has been joined, since callbacks there use this connection.
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

std::string Bus::token() {
  // Atomic, so requests from several threads get different tokens. In process 4321 the first is
  // "kiru4321_1", the next "kiru4321_2".
  static std::atomic<std::uint64_t> next{0};
  return fmt::format("kiru{}_{}", static_cast<unsigned>(getpid()), ++next);
}

// Blocks the calling thread for up to wait and does not go through the loop. A floating params is
// consumed by the call; the returned Variant takes over the reply.
Result<Variant> Bus::call(const char* interface, const char* method, GVariant* params, std::chrono::milliseconds wait,
                          GUnixFDList** out_fds) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, kBusName, kObjectPath, interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(wait.count()), nullptr, out_fds, nullptr, &failure);
  if (!reply) return error(message_of(failure, "no reply"));
  return Variant(reply);
}

Result<std::uint32_t> Bus::version(const char* interface, std::chrono::milliseconds wait) {
  auto reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"), wait);
  if (!reply) return error(reply.error());
  GVariant* boxed = nullptr;
  // Get wraps the property in a variant inside a tuple, so this unpacks to the inner value, a new
  // reference that Variant then owns.
  g_variant_get(reply->get(), "(v)", &boxed);
  Variant value(boxed);
  // The type is checked first because g_variant_get_uint32 on another type only logs a critical
  // and returns 0.
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
    return error(fmt::format("{} has no version", interface));
  return g_variant_get_uint32(value.get());
}

namespace {

// State shared by the waiting thread, the signal handler and the call's reply handler. Each holds
// a PendingRef, so it outlives a waiter that has given up.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  Result<Answer> answer = error(std::string(kNoAnswer));
  guint subscription = 0;  // portal thread only
  GDBusConnection* connection = nullptr;

  // Called on the portal thread, as subscription is used without the lock. The first outcome wins:
  // a later one, such as a timeout after a response, leaves the answer alone.
  void finish(Result<Answer> outcome) {
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    subscription = 0;
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    answer = std::move(outcome);
    changed.notify_all();
  }
};

using PendingRef = std::shared_ptr<Pending>;

}  // namespace

// Must not be called from the portal thread: the wait would block the very loop that delivers the
// answer.
Result<Answer> Bus::request(const char* interface, const char* method,
                            const std::function<GVariant*(const std::string& token)>& params,
                            std::chrono::milliseconds wait) {
  auto pending = std::make_shared<Pending>();
  pending->connection = connection_;
  const std::string handle_token = token();
  // The path is worked out in advance from sender and token, as the portal does, so it can be
  // watched before the call is made. For sender "1_42" it ends in "/request/1_42/kiru4321_1".
  const std::string path = fmt::format("{}/request/{}/{}", kObjectPath, sender_, handle_token);
  // Sinking the floating reference keeps args alive until the queued lambda has passed it to the
  // call and dropped it.
  GVariant* args = g_variant_ref_sink(params(handle_token));
  const std::string iface = interface, member = method;

  // Strings are captured by value, since on a timeout this function can return while the work is
  // still queued.
  loop_->invoke([this, pending, path, args, iface, member, wait] {
    // Subscribed before the call, so a Response sent at once is not missed.
    pending->subscription = g_dbus_connection_signal_subscribe(
        connection_, nullptr, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          guarded([&] {
            auto& self = *static_cast<PendingRef*>(data);
            // g_variant_get needs a matching type, so a malformed response ends the request with
            // an error rather than being unpacked.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
              self->finish(error(std::string("the desktop portal answered a malformed response")));
              return;
            }
            Answer answer;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &answer.response, &results);
            answer.results.reset(results);
            self->finish(std::move(answer));
          });
        },
        new PendingRef(pending), [](gpointer data) { delete static_cast<PendingRef*>(data); });
    g_dbus_connection_call(
        connection_, kBusName, kObjectPath, iface.c_str(), member.c_str(), args, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(wait.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PendingRef> self(static_cast<PendingRef*>(data));
          GError* failure = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
          guarded([&] {
            // A successful reply only acknowledges the request; the outcome comes with the
            // Response signal. Only a failed call settles it here.
            if (reply) return;
            (*self)->finish(error(message_of(failure, "the desktop portal refused the call")));
            // message_of has freed the error, so clearing the pointer prevents a second free
            // below.
            failure = nullptr;
          });
          if (failure) g_error_free(failure);
          if (reply) g_variant_unref(reply);
        },
        new PendingRef(pending));
    g_variant_unref(args);
  });

  std::unique_lock lock(pending->mutex);
  if (!pending->changed.wait_for(lock, wait, [&] { return pending->done; })) {
    lock.unlock();
    // Nobody waits any more: stop listening and withdraw the request.
    loop_->invoke([this, pending, path] {
      // Drops the signal subscription; if a response got in just before, its answer stays in
      // place.
      pending->finish(error(std::string(kNoAnswer)));
      g_dbus_connection_call(connection_, kBusName, path.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    });
    // Built afresh instead of read from pending->answer, which the portal thread may be writing
    // now that the lock is released.
    return error(std::string(kNoAnswer));
  }
  // The lock is still held and done is set, so no later finish can touch the answer while it is
  // moved out.
  return std::move(pending->answer);
}

// Runs fn once on the portal thread, no sooner than delay from now, and returns without waiting
// for it.
void Bus::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, loop_->context);
  // The context holds its own reference after the attach, so the timer lives on until it fires.
  g_source_unref(source);
}

// Handlers run on the portal thread and only borrow their GVariant for the length of the call; one
// that keeps it must take a reference.
void Bus::subscribe(const char* interface, const char* member, std::function<void(GVariant*)> on_signal) {
  using Handler = std::function<void(GVariant*)>;
  loop_->invoke([this, iface = std::string(interface), name = std::string(member), on_signal = std::move(on_signal)] {
    guint id = g_dbus_connection_signal_subscribe(
        connection_, nullptr, iface.c_str(), name.c_str(), kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) { guarded([&] { (*static_cast<Handler*>(data))(parameters); }); },
        new Handler(on_signal), [](gpointer data) { delete static_cast<Handler*>(data); });
    // Kept so that the destructor can unsubscribe; the vector needs no lock because it is used on
    // the portal thread alone.
    loop_->subscriptions.push_back(id);
  });
}

}  // namespace kiru::platform::portal
