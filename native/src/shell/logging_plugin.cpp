/*
 * Starts logging for the app: points the log at the app's log folder, turns an exception from that
 * into an error result, and then records the start.
 */
#include "shell/logging_plugin.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/logging/log.h"

namespace kiru::log {

Result<void> LoggingPlugin::init(shell::App& app) {
  Options options;
  options.folder = app.log_dir();
  try {
    log::init(options);
  } catch (const std::exception& e) {
    return error(fmt::format("cannot open the log file in {}: {}", app.log_dir().string(), e.what()));
  }
  const auto& identity = app.context().config.identity;
  // Comes after log::init so that the line goes to the log just opened.
  target()->info("{} {} started, process {}", identity.product_name, identity.version, ::getpid());
  return {};
}

}  // namespace kiru::log
