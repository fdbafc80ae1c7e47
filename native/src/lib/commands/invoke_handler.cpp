#include "lib/commands/invoke_handler.h"

#include <map>

#include <boost/asio/post.hpp>

#include "lib/runtime/runtime.h"
#include "lib/shell/ipc_router.h"

namespace kiru::commands {
namespace {

void get_version(shell::App& app, const shell::Invocation&, shell::Responder& reply) {
  reply.resolve(app.context().config.identity.version);
}

const std::map<std::string_view, const CommandSpec*>& by_name() {
  static const auto index = [] {
    std::map<std::string_view, const CommandSpec*> m;
    for (const auto& spec : command_table()) m.emplace(spec.name, &spec);
    return m;
  }();
  return index;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"get_version", Mode::Sync, get_version},
  };
  return table;
}

void invoke_handler(shell::App& app, shell::Invocation invocation, shell::Responder responder) {
  auto it = by_name().find(invocation.command);
  if (it == by_name().end()) return responder.reject(shell::command_not_found(invocation.command));
  const CommandSpec& spec = *it->second;
  if (spec.mode == Mode::Sync) return spec.run(app, invocation, responder);
  // Async commands run on the runtime; nothing waits for them.
  boost::asio::post(app.runtime().io(), [&app, &spec, invocation = std::move(invocation),
                                         responder = std::make_shared<shell::Responder>(std::move(responder))] {
    spec.run(app, invocation, *responder);
  });
}

}  // namespace kiru::commands
