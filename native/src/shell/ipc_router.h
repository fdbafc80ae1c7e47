#pragma once
// Access control and routing of page calls. Every call from a page comes
// through here before anything runs: shell operations ("plugin:<area>|<op>")
// must be in the UI permission set, application commands must come from a
// page of the app's own origin.

#include <functional>
#include <string>
#include <string_view>

#include "core/config/app_configuration.h"
#include "shell/shell.h"

namespace kiru::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// An operation the permission set allows but this shell does not carry out.
std::string operation_unsupported(std::string_view command);

struct ShellOperation {
  std::string_view area;
  std::string_view operation;
};
// Splits "plugin:<area>|<operation>"; nothing when the text has another form.
std::optional<ShellOperation> parse_shell_operation(std::string_view command);

class IpcRouter {
 public:
  // Answers true when a plugin of that area took the call.
  using ShellHandler = std::function<bool(ShellOperation, const Invocation&, Responder&)>;
  using AppHandler = std::function<void(Invocation, Responder)>;

  IpcRouter(const config::UiPermissionSet& permissions, ShellHandler shell, AppHandler app);

  void route(config::OriginKind origin, Invocation invocation, Responder responder) const;

 private:
  const config::UiPermissionSet& permissions_;
  ShellHandler shell_;
  AppHandler app_;
};

}  // namespace kiru::shell
