// WebDriver automation: WebKitWebDriver starts the app with --automation and
// drives its windows through an automation session of the web context.

#include <fmt/format.h>

#include "shell/backend.gtk.h"

namespace kiru::shell {

namespace {
// WebDriver: the driver starts us with --automation; its session gets our
// identity and drives the main window. A window the session asks for later
// ("new window") is one more window of the app at its entry page.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
  WebKitWebView* view = nullptr;
  guard_callback("automation window", [&] {
    auto& impl = *static_cast<App::Impl*>(data);
    auto main = impl.self->get_window(kMainWindow);
    if (main && !impl.automation_main_taken) {
      impl.automation_main_taken = true;
      view = main->impl().view;
      return;
    }
    config::WindowOptions options;
    options.label = fmt::format("automation-{}", ++impl.automation_windows);
    auto made = impl.self->create_window(options);
    if (made) view = made->impl().view;
  });
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl.context.config.identity.product_name.c_str());
  auto v = impl.context.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
}  // namespace

void allow_automation(App::Impl& impl) {
  webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
  g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
}

}  // namespace kiru::shell
