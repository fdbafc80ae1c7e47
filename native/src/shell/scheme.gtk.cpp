// The app:// scheme: every page and asset of the app comes from the embedded
// assets through the asset resolver; nothing is read from disk.

#include "shell/assets/asset_resolver.h"
#include "shell/assets/embedded_assets.h"
#include "shell/backend.gtk.h"

namespace kiru::shell {

namespace {
// The app:// scheme: every request is answered from the embedded assets.
void answer_scheme_request(WebKitURISchemeRequest* request, App::Impl& impl) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  assets::AssetRequest asset_request{path ? path : "", std::string(kAppOrigin)};
  auto response = assets::resolve_asset(*impl.context.assets, asset_request);

  auto size = response.body.size();
  auto* buffer = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(buffer->data(), size,
                                             [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, buffer);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  try {
    answer_scheme_request(request, *static_cast<App::Impl*>(data));
  } catch (const std::exception& e) {
    log_callback_failure("app:// request", e.what());
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request could not be answered");
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  }
}
}  // namespace

void register_app_scheme(App::Impl& impl) {
  webkit_web_context_register_uri_scheme(impl.web_context, std::string(kAppScheme).c_str(), on_scheme_request, &impl,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Not registered as "local": WebKit then keeps BroadcastChannel messages
  // from reaching the app's other windows.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kiru::shell
