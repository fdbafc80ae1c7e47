#pragma once
// Which of the app's events are streamed pieces that may merge while they
// wait for a slow page (shell/page_events.h says how each kind merges).

#include "shell/shell.h"

namespace kiru {

void coalesce_streamed_events(shell::App& app);

}  // namespace kiru
