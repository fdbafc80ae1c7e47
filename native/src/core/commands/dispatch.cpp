#include "core/commands/dispatch.h"

#include "core/logging/log.h"

namespace kiru::commands {

void detail::log_handler_failure(std::string_view command, const char* what) {
  log::target(kLogTarget)->error("command {} failed: {}", command, what);
}

void route(const CommandTable& table, const Host& host, commands::Invocation call, commands::Responder reply) {
  if (table.dispatch(host, std::move(call), std::move(reply))) return;
  reply.reject(commands::command_not_found(call.command));
}

}  // namespace kiru::commands
