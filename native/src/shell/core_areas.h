#pragma once
// The shell's own operation areas that pages reach through the permission
// set: window operations and queries, and application identity. The event
// area lives with the backend, which keeps each page's listeners.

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

}  // namespace kiru::shell
