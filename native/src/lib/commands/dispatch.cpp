/*
 * Resolves the handler parameters that come from the host instead of the call's arguments, and
 * passes each call to the table; a read that fails answers error text naming the command.
 */
#include "lib/commands/dispatch.h"

#include <fmt/format.h>

#include "lib/logging/log.h"
#include "lib/shell/ipc_router.h"

namespace kiru::commands {

Result<AppParam::value_type> AppParam::read(const Call& call) const {
  if (!call.host.app) return error(fmt::format(fmt::runtime(kNoApplication), call.command));
  return std::ref(*call.host.app);
}

Result<WindowParam::value_type> WindowParam::read(const Call& call) const {
  if (!call.host.app) return error(fmt::format(fmt::runtime(kNoApplication), call.command));
  const std::string& label = call.invocation.window_label;
  if (auto window = call.host.app->get_window(label)) return std::move(*window);
  return error(fmt::format(fmt::runtime(kWindowGone), call.command, label));
}

void detail::log_handler_failure(std::string_view command, const char* what) {
  log::target(kLogTarget)->error("command {} failed: {}", command, what);
}

void route(const CommandTable& table, const Host& host, shell::Invocation call, shell::Responder reply) {
  // Relies on dispatch leaving both arguments intact when it returns false, since the rejection
  // below still uses call.command and reply.
  if (table.dispatch(host, std::move(call), std::move(reply))) return;
  reply.reject(shell::command_not_found(call.command));
}

}  // namespace kiru::commands
