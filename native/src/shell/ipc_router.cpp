/*
 * Decides for each page call whether it may run and who runs it. The command's prefix picks the
 * branch: shell operations are checked against the permission set and then split for the shell
 * handler, the rest go to the application handler if the origin is local.
 */
#include "shell/ipc_router.h"

#include <fmt/format.h>

namespace kiru::shell {


std::string operation_unsupported(std::string_view command) {
  return fmt::format("Command {} is not supported by this shell", command);
}

std::optional<ShellOperation> parse_shell_operation(std::string_view command) {
  if (!command.starts_with(kPluginPrefix)) return std::nullopt;
  auto rest = command.substr(kPluginPrefix.size());
  // The first bar splits, so "plugin:a|b|c" gives area "a" and operation "b|c"; an empty half is
  // refused. Both views point into the command text, which must outlive them.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return ShellOperation{rest.substr(0, bar), rest.substr(bar + 1)};
}

// The permission set is kept by reference and must outlive the router.
IpcRouter::IpcRouter(const config::UiPermissionSet& permissions, ShellHandler shell, AppHandler app)
    : permissions_(permissions), shell_(std::move(shell)), app_(std::move(app)) {}

void IpcRouter::route(config::OriginKind origin, Invocation invocation, Responder responder) const {
  const std::string& command = invocation.command;
  if (command.starts_with(kPluginPrefix)) {
    if (!permissions_.allows(command, origin, invocation.window_label)) {
      responder.reject(config::acl_refusal(command));
      return;
    }
    auto operation = parse_shell_operation(command);
    // The handler borrows the responder, so the call can still be rejected here when the handler
    // answers false.
    if (!operation || !shell_(*operation, invocation, responder)) responder.reject(operation_unsupported(command));
    return;
  }
  // Pages of any other origin can call nothing at all.
  if (origin != config::OriginKind::Local) {
    responder.reject(config::acl_refusal(command));
    return;
  }
  app_(std::move(invocation), std::move(responder));
}

}  // namespace kiru::shell
