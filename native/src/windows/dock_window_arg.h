#pragma once
// The dock commands' `window` argument: one of the names "context", "input"
// and "listen" of the dockable windows.

#include <array>
#include <string_view>
#include <utility>

#include "core/commands/arguments.h"
#include "windows/dock_state.h"

namespace kiru::commands {

inline constexpr auto kDockWindowNames = [] {
  std::array<std::pair<std::string_view, windows::DockWindow>, windows::kDockWindows.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = {windows::dock_window_name(windows::kDockWindows[i]), windows::kDockWindows[i]};
  return names;
}();

template <>
struct ArgType<windows::DockWindow> {
  using value_type = windows::DockWindow;
  static Result<windows::DockWindow> read(const Json& value) {
    return read_variant(value, "enum DockWindow", kDockWindowNames);
  }
};

}  // namespace kiru::commands
