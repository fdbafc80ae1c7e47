// The application: the GtkApplication and its event loop, the single-instance
// hand-over, command-line and activate handling, and the App operations that
// concern no one window.

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/logging/log.h"
#include "shell/backend.gtk.h"
#include "shell/plugins.h"
#include "shell/platform/paths.h"
#include "shell/platform/child_environment.h"
#include "shell/platform/resource_dir.h"

namespace kiru::shell {

void log_callback_failure(std::string_view where, const char* what) noexcept {
  try {
    kiru::log::target()->error("{} failed: {}", where, what);
  } catch (...) {
    // Logging itself failed: nothing more can be said.
  }
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }
App::~App() = default;

const config::AppContext& App::context() const { return impl_->context; }
Runtime& App::runtime() const { return *impl_->runtime; }
const LaunchOptions& App::launch() const { return impl_->launch; }
const std::filesystem::path& App::data_dir() const { return impl_->data_dir; }
const std::filesystem::path& App::log_dir() const { return impl_->log_dir; }
StateRegistry& App::state() const { return impl_->state; }
ImageResources& App::image_resources() const { return impl_->images; }
const ImageDecoder& App::image_decoder() const { return impl_->image_decoder; }

Result<void> App::add_plugin(std::unique_ptr<Plugin> plugin) {
  if (auto done = plugin->init(*this); !done) return done;
  impl_->plugins.push_back(std::move(plugin));
  return {};
}
bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

Plugin* App::find_plugin(std::type_index type) const {
  for (auto& p : impl_->plugins)
    if (std::type_index(typeid(*p)) == type) return p.get();
  return nullptr;
}

bool App::post_to_main(std::function<void()> fn) const {
  if (!impl_->loop_alive) return false;
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Nothing may leave a main-loop callback as an exception.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          kiru::log::target()->error("main-thread task failed: {}", e.what());
        } catch (...) {
          kiru::log::target()->error("main-thread task failed");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

void App::exit_now(int status) const { exit_process_now(status); }

void App::exit(int status) const {
  impl_->exit_status = status;
  post_to_main([this] { g_application_quit(G_APPLICATION(impl_->gtk_app)); });
}

const std::filesystem::path& App::executable_path() const { return impl_->executable; }

void App::restart() const {
  impl_->restart_requested = true;
  exit(0);
}

namespace {

std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// The loop is ready: create the configured windows, run the setup hook.
void on_ready(App& app) {
  auto& impl = app.impl();
  impl.ready = true;
  g_application_hold(G_APPLICATION(impl.gtk_app));
  watch_compositor(app);
  for (const auto& configured : impl.context.config.windows) {
    if (!configured.create) continue;
    if (auto made = build_window(app, configured); !made) fatal(fmt::format("Failed to setup app: {}", made.error()));
  }
  if (impl.setup) {
    if (auto done = impl.setup(app); !done)
      fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}", done.error()));
  }
  if (impl.on_event) impl.on_event(app, RunEvent::Ready);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  App& app = *static_cast<App*>(data);
  auto& impl = app.impl();
  if (g_application_command_line_get_is_remote(command_line)) {
    guard_callback("second launch", [&] {
      const char* cwd = g_application_command_line_get_cwd(command_line);
      if (auto* guard = app.plugin<SingleInstancePlugin>())
        guard->second_instance(app, command_line_args(command_line), cwd ? cwd : "");
    });
    return 0;
  }
  if (!impl.ready) {
    try {
      on_ready(app);
    } catch (const std::exception& e) {
      fatal(fmt::format("Failed to setup app: {}", e.what()));
    }
  }
  return 0;
}

// A desktop launcher or the session asking the running app to come forward.
void on_activate(GApplication*, gpointer data) {
  App& app = *static_cast<App*>(data);
  guard_callback("reopen", [&] {
    if (app.impl().ready && app.impl().on_event) app.impl().on_event(app, RunEvent::Reopen);
  });
}

// SIGTERM, SIGINT and SIGHUP end the app as a normal end of the loop does
// (stores written, logs flushed, status 0). The handler runs on the main
// loop, as a GLib source; once the loop has ended the signals' default
// action is back, so another one during shut-down still ends the process.
class TerminationSignals {
 public:
  explicit TerminationSignals(App& app) {
    for (auto& w : watches_) {
      w.app = &app;
      w.source = g_unix_signal_add(w.number, on_signal, &w);
    }
  }
  ~TerminationSignals() {
    for (auto& w : watches_) g_source_remove(w.source);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct Watch {
    int number;
    const char* name;
    App* app = nullptr;
    guint source = 0;
  };
  static gboolean on_signal(gpointer data) {
    auto& w = *static_cast<Watch*>(data);
    kiru::log::target()->info("{} received: ending the app", w.name);
    w.app->exit(0);
    return G_SOURCE_CONTINUE;
  }
  Watch watches_[3] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
};

// The single-instance registration needs the session bus; connecting to it
// (the authentication and the bus's greeting) takes a few round trips to the
// bus daemon. And once registered, GTK's start-up asks the bus, and waits, to
// start the desktop portal (for its idle inhibitor): where the portal is not
// running yet, the bus daemon launches it first, often the longest wait of
// the whole registration. Both are started here, on a thread of their own,
// while the display and GTK start: the registration then finds the shared
// connection ready and the portal started or under way (the bus answers
// GTK's request once the one launch is done). Nothing of the app is asked of
// the bus, so the order of the start is unchanged; without a bus (or a
// portal) the registration goes on as before.
void connect_session_bus_early() {
  try {
    std::thread([] {
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!bus) return;
      // No reply asked: the bus daemon starts the service all the same.
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "StartServiceByName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      // The reference is kept: dropped before the registration takes its own,
      // the shared connection would close.
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the registration connects by itself.
  }
}

}  // namespace

void App::claim_single_instance() const {
  GError* err = nullptr;
  GApplication* gapp = G_APPLICATION(impl_->gtk_app);
  if (!g_application_register(gapp, nullptr, &err)) {
    // No session bus: run on, unguarded.
    kiru::log::target()->warn("single instance unavailable: {}", err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return;
  }
  if (!g_application_get_is_remote(gapp)) return;
  // Another instance runs: hand it this launch and end here, before any window.
  std::vector<char*> argv;
  for (const auto& a : impl_->launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int status = g_application_run(gapp, static_cast<int>(argv.size()) - 1, argv.data());
  exit_now(status);
}

// ---------------------------------------------------------------------------
// Builder

struct Builder::State {
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  InvokeHandler invoke_handler;
  ImageDecoder image_decoder;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  state_->setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_->invoke_handler = std::move(handler);
  return *this;
}
Builder& Builder::image_decoder(ImageDecoder decoder) {
  state_->image_decoder = std::move(decoder);
  return *this;
}
Builder& Builder::on_second_instance(SecondInstanceHandler handler) {
  return plugin(std::make_unique<SingleInstancePlugin>(std::move(handler)));
}

int Builder::run(config::AppContext context, RunEventHandler on_event, LaunchOptions launch) {
  gdk_set_allowed_backends("x11");
  choose_page_painter();
  keep_large_blocks_mapped();
  connect_session_bus_early();

  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->launch = std::move(launch);
  // Recorded now: once an update has replaced the application folder,
  // /proc/self/exe names the old, deleted file.
  if (auto exe = platform::executable_path()) impl->executable = std::move(*exe);
  // Without a home folder there is nowhere to keep the user's data: the start
  // stops rather than write it somewhere else.
  auto data_dir = platform::app_data_dir(impl->context.config.identity.identifier);
  auto log_dir = platform::app_log_dir(impl->context.config.identity.identifier);
  if (!data_dir) fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}", data_dir.error()));
  if (!log_dir) fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}", log_dir.error()));
  impl->data_dir = std::move(*data_dir);
  impl->log_dir = std::move(*log_dir);
  impl->plugins = std::move(state_->plugins);
  impl->setup = std::move(state_->setup);
  impl->invoke_handler = std::move(state_->invoke_handler);
  impl->image_decoder = std::move(state_->image_decoder);
  impl->on_event = std::move(on_event);
  std::error_code ec;
  std::filesystem::create_directories(impl->data_dir, ec);

  auto app = std::make_unique<App>(std::move(impl));
  App& a = *app;
  auto& i = a.impl();
  i.router = std::make_unique<IpcRouter>(
      i.context.permissions(),
      [&a](ShellOperation op, const Invocation& call, Responder& reply) {
        auto& im = a.impl();
        if (op.area == im.window_area.area()) return im.window_area.handle(a, op.operation, call, reply);
        if (op.area == im.app_area.area()) return im.app_area.handle(a, op.operation, call, reply);
        for (Plugin* area : std::initializer_list<Plugin*>{&im.path_area, &im.image_area, &im.resources_area,
                                                           &im.webview_area})
          if (op.area == area->area()) return area->handle(a, op.operation, call, reply);
        for (auto& p : im.plugins)
          if (p->area() == op.area) return p->handle(a, op.operation, call, reply);
        return false;
      },
      [&a](Invocation call, Responder reply) {
        auto& im = a.impl();
        if (!im.invoke_handler) return reply.reject(commands::command_not_found(call.command));
        im.invoke_handler(a, std::move(call), std::move(reply));
      });

  std::string app_id(i.context.config.identity.identifier);
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!i.launch.unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  i.gtk_app = gtk_application_new(app_id.c_str(), flags);
  g_signal_connect(i.gtk_app, "command-line", G_CALLBACK(on_command_line), &a);
  g_signal_connect(i.gtk_app, "activate", G_CALLBACK(on_activate), &a);

  // The display first: registering the application initialises GTK, which
  // would otherwise end the process with its own status when there is none.
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running the application: cannot open the display");
  // Build: plugins initialise in order; the single-instance guard first ends
  // a second launch here.
  for (auto& p : i.plugins) {
    if (auto done = p->init(a); !done)
      fatal(fmt::format("error while running the application: plugin {} failed to initialize: {}", p->name(),
                        done.error()));
  }
  create_web_context(i);

  std::vector<char*> argv;
  for (const auto& arg : i.launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int status = 0;
  {
    TerminationSignals signals(a);
    status = g_application_run(G_APPLICATION(i.gtk_app), static_cast<int>(argv.size()) - 1, argv.data());
  }
  i.loop_alive = false;
  if (i.on_event) i.on_event(a, RunEvent::Exit);
  for (auto& p : i.plugins) p->on_exit(a);
  if (status == 0) status = i.exit_status;
  if (i.restart_requested) {
    kiru::log::flush();
    const std::string exe = i.executable.empty() ? std::string("/proc/self/exe") : i.executable.string();
    // The new process starts from the user's environment and makes its own changes again.
    std::vector<std::string> environment = platform::user_environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(exe.c_str(), argv.data(), envp.data());
    kiru::log::target()->error("restart failed: {}", std::strerror(errno));
  }
  i.runtime->shutdown();
  kiru::log::target()->info("event loop ended, exit status {}", status);
  kiru::log::flush();
  return status;
}

}  // namespace kiru::shell
