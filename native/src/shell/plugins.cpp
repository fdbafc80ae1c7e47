#include "shell/plugins.h"

#include "core/logging/log.h"
#include "core/runtime/runtime.h"
#include "shell/dialog.h"
#include "shell/platform/desktop.h"

namespace kiru::shell {

Result<void> SingleInstancePlugin::init(App& app) {
  app.claim_single_instance();
  return {};
}

void SingleInstancePlugin::second_instance(App& app, std::vector<std::string> args, std::string cwd) {
  if (auto* links = app.plugin<DeepLinkPlugin>()) links->deliver_from_args(args);
  if (on_second_instance_) on_second_instance_(app, std::move(args), std::move(cwd));
}

Result<void> StorePlugin::init(App& app) {
  app_ = &app;
  return {};
}

Result<std::shared_ptr<KvStore>> StorePlugin::open(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(file_name); it != stores_.end()) return it->second;
  if (!app_) return error("store plugin not initialised");
  auto store = KvStore::open(app_->data_dir() / file_name, app_->runtime().io());
  if (!store) return store;
  stores_.emplace(file_name, *store);
  return store;
}

void StorePlugin::on_exit(App&) {
  std::lock_guard lock(mutex_);
  for (auto& [name, store] : stores_)
    if (auto saved = store->save(); !saved) kiru::log::target()->error("failed to save store {}: {}", name, saved.error());
}

Result<void> OpenerPlugin::open_url(const std::string& url) { return platform::open_uri(url); }

std::vector<std::string> deep_links_in(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> urls;
  const std::string prefix = std::string(scheme) + ":";
  for (const auto& arg : args)
    if (arg.size() > prefix.size() && arg.compare(0, prefix.size(), prefix) == 0) urls.push_back(arg);
  return urls;
}

Result<void> DeepLinkPlugin::init(App& app) {
  const auto& plugins = app.context().config.plugins;
  if (auto it = plugins.find(config::kDeepLinkPlugin); it != plugins.end()) {
    const auto& schemes = it->second["desktop"]["schemes"];
    if (schemes.is_array() && !schemes.empty()) scheme_ = schemes[0].get<std::string>();
  }
  if (scheme_.empty()) return error("deep-link: no URL scheme configured");
  deliver_from_args(app.launch().args);
  return {};
}

void DeepLinkPlugin::on_open_url(Handler handler) {
  std::vector<std::string> pending;
  {
    std::lock_guard lock(mutex_);
    handlers_.push_back(handler);
    pending.swap(pending_);
  }
  if (!pending.empty()) handler(pending);
}

void DeepLinkPlugin::deliver_from_args(const std::vector<std::string>& args) {
  auto urls = deep_links_in(args, scheme_);
  if (urls.empty()) return;
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    if (handlers_.empty()) {
      pending_.insert(pending_.end(), urls.begin(), urls.end());
      return;
    }
    handlers = handlers_;
  }
  for (auto& h : handlers) h(urls);
}

bool ProcessPlugin::handle(App& app, std::string_view op, const Invocation&, Responder& reply) {
  if (op != "restart") return false;
  reply.resolve(nullptr);
  app.restart();
  return true;
}

bool DialogPlugin::handle(App& app, std::string_view op, const Invocation& call, Responder& reply) {
  if (op != "open") return false;
  auto options = read_dialog_options(call.command, call.args);
  if (!options) {
    reply.reject(options.error());
    return true;
  }
  auto shared = std::make_shared<Responder>(std::move(reply));
  open_file_dialog(app, std::move(*options), [shared](nlohmann::json chosen) { shared->resolve(std::move(chosen)); });
  return true;
}

}  // namespace kiru::shell
