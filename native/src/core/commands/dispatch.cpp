/*
 * Routes a call to its table row or rejects it as not found, and holds the parameter and logging
 * code that needs no template.
 */
#include "core/commands/dispatch.h"

#include <fmt/format.h>

#include "core/commands/errors.h"
#include "core/logging/log.h"

namespace kiru::commands {

void detail::log_handler_failure(std::string_view command, const char* what) {
  log::target(kLogTarget)->error("command {} failed: {}", command, what);
}

Result<BlockingPoolParam::value_type> BlockingPoolParam::read(const Call& call) const {
  if (call.host.blocking) return call.host.blocking;
  return error(fmt::format(fmt::runtime(kNoApplication), call.command));
}

void route(const CommandTable& table, const Host& host, commands::Invocation call, commands::Responder reply) {
  // std::move only casts here: dispatch takes references, so after false both objects are still
  // intact.
  if (table.dispatch(host, std::move(call), std::move(reply))) return;
  reply.reject(commands::command_not_found(call.command));
}

}  // namespace kiru::commands
