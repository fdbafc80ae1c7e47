#pragma once
// The logging plugin: once added, every target writes Info and up to
// standard output and to the rotating log file in the app's log folder.

#include "shell/shell.h"

namespace kiru::log {

class LoggingPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "log"; }
  Result<void> init(shell::App& app) override;
};

}  // namespace kiru::log
