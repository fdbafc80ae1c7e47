#pragma once
// The listen window's two ways to ask for an answer: promote a request, or
// follow one up with an instruction of the user's. Both work under the
// session lock, run one scheduling step so an idle session answers at once,
// and announce the whole list.

#include <string>

#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "core/json.h"
#include "listening/realtime_options.h"
#include "listening/realtime_state.h"
#include "shell/command_params.h"

namespace kiru::realtime {

inline constexpr std::size_t kMaxFollowUpInstructionChars = 1'000;
inline constexpr std::size_t kMaxParentAnswerChars = 16'000;

namespace handlers {
Result<void> promote_listen_request(RealtimeState& realtime, commands::EventEmitter emit, RealtimeOptions options,
                                    std::string request_id);
Result<Json> follow_up_listen_request(RealtimeState& realtime, commands::EventEmitter emit, RealtimeOptions options,
                                      std::string parent_id, std::string instruction);
}  // namespace handlers

constexpr auto answer_commands() {
  using commands::app_events;
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(
      command<"promote_listen_request", Sync>(handlers::promote_listen_request, state<RealtimeState>("state"), app_events(),
                                              realtime_options(), arg<std::string>("requestId")),
      command<"follow_up_listen_request", Sync>(handlers::follow_up_listen_request, state<RealtimeState>("state"), app_events(),
                                                realtime_options(), arg<std::string>("parentId"), arg<std::string>("instruction")));
}

}  // namespace kiru::realtime
