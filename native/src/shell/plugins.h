#pragma once
// The shell's plugins, registered by the program in a fixed order. Each owns
// one concern; the program reaches them with App::plugin<T>().

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/kv_store.h"
#include "shell/shell.h"
#include "shell/platform/floating_panel.h"

namespace kiru::shell {

// A second launch of the program hands its arguments to the running
// instance and exits 0; the running instance hears of it through the callback.
class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler on_second_instance)
      : on_second_instance_(std::move(on_second_instance)) {}
  std::string_view name() const override { return "single-instance"; }
  Result<void> init(App& app) override;
  void second_instance(App& app, std::vector<std::string> args, std::string cwd);

 private:
  SecondInstanceHandler on_second_instance_;
};

// The registry of windows turned into floating panels.
class FloatingPanelPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "floating-panel"; }
  platform::PanelRegistry& panels() { return panels_; }

 private:
  platform::PanelRegistry panels_;
};

// Key-value stores: one pretty-printed JSON file per store name in the data folder.
class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  Result<void> init(App& app) override;
  void on_exit(App& app) override;
  // Opens (once per process) the store of that file name.
  Result<std::shared_ptr<KvStore>> open(const std::string& file_name);

 private:
  std::mutex mutex_;
  App* app_ = nullptr;
  std::map<std::string, std::shared_ptr<KvStore>> stores_;
};

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void> open_url(const std::string& url);
};

// Deep links of the configured scheme, from this launch's arguments and from
// launches handed over by the single-instance guard.
class DeepLinkPlugin final : public Plugin {
 public:
  using Handler = std::function<void(const std::vector<std::string>& urls)>;
  std::string_view name() const override { return "deep-link"; }
  Result<void> init(App& app) override;
  void on_open_url(Handler handler);
  // Hands on every argument that is a URL of our scheme.
  void deliver_from_args(const std::vector<std::string>& args);
  const std::string& scheme() const { return scheme_; }

 private:
  std::string scheme_;
  std::mutex mutex_;
  std::vector<Handler> handlers_;
  std::vector<std::string> pending_;  // arrived before anyone listened
};

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

// Registered so the updater's configuration is in place; checking for and
// installing updates are the application's commands (app/updates), which
// need the backend client the shell does not see.
class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
};

// Extracts the URLs of `scheme` ("kiru" matches "kiru://..." and "kiru:...") from arguments.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args, std::string_view scheme);

}  // namespace kiru::shell
