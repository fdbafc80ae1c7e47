#pragma once
// The shell's own operation areas that pages reach through the permission
// set: window operations and queries, application identity, folders and
// path texts, pictures and the resources that hold them, and the web views.
// The event area lives with the backend, which keeps each page's listeners.

#include "shell/shell.h"

namespace kiru::shell {

class WindowArea final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

class AppArea final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

class PathArea final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

// Decoding and file reading run on the blocking pool, never on the main thread.
class ImageArea final : public Plugin {
 public:
  std::string_view name() const override { return "image"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

class ResourcesArea final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

// Each window holds one web view of the same label, filling it.
class WebviewArea final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }
  bool handle(App& app, std::string_view operation, const Invocation& call, Responder& reply) override;
};

}  // namespace kiru::shell
