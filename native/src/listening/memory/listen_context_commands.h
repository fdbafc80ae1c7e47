#pragma once
// The six listen-context commands. The store and the session record are
// never locked together: a change is merged into the store first, then
// applied to the session record, which rebuilds the instructions and queues
// a new `session.update` when a connection exists.

#include <string>

#include "core/commands/dispatch.h"
#include "core/commands/events.h"
#include "library/documents/resume_db.h"
#include "listening/memory/listen_context_json.h"
#include "listening/memory/listen_context_store.h"
#include "listening/realtime_state.h"
#include "shell/command_params.h"

namespace kiru::realtime {

inline constexpr std::string_view kContextAppliedEvent = "realtime:context-applied";

// The answer-length budget of a context's `responseLength`.
std::uint32_t max_output_tokens_for(const ListenContext& context);

// Merges `incoming` into the store, then applies the merged context to the
// session record (budget, context_json, generation, and with a connection
// the instructions and a queued `session.update`) and emits
// "realtime:context-applied" under the record's lock.
Result<void> apply_listen_context(ListenContextStore& store, RealtimeState& realtime, db::ResumeDb& resume,
                                  const commands::EventEmitter& emit, const ListenContext& incoming);

namespace handlers {
Result<void> set_listen_context(ListenContextStore& store, ListenContext context);
Result<void> update_listen_context(ListenContextStore& store, RealtimeState& realtime, db::ResumeDb& resume,
                                   commands::EventEmitter emit, ListenContext context);
Result<commands::Json> get_listen_context(ListenContextStore& store);
Result<void> clear_listen_context(ListenContextStore& store);
Result<void> set_preferred_language(ListenContextStore& store, RealtimeState& realtime, db::ResumeDb& resume,
                                    commands::EventEmitter emit, std::string language);
Result<commands::Json> get_listen_context_sources(RealtimeState& realtime, ListenContextStore& store,
                                                  db::ResumeDb& resume);
}  // namespace handlers

constexpr auto listen_context_commands() {
  using commands::app_events;
  using commands::arg;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(
      command<"set_listen_context", Sync>(handlers::set_listen_context, state<ListenContextStore>("store"),
                                          arg<ListenContext>("context")),
      command<"update_listen_context", Sync>(handlers::update_listen_context, state<ListenContextStore>("store"),
                                             state<RealtimeState>("state"), state<db::ResumeDb>("resume"),
                                             app_events(), arg<ListenContext>("context")),
      command<"get_listen_context", Sync>(handlers::get_listen_context, state<ListenContextStore>("store")),
      command<"clear_listen_context", Sync>(handlers::clear_listen_context, state<ListenContextStore>("store")),
      command<"set_preferred_language", Sync>(handlers::set_preferred_language, state<ListenContextStore>("store"),
                                              state<RealtimeState>("state"), state<db::ResumeDb>("resume"),
                                              app_events(), arg<std::string>("language")),
      command<"get_listen_context_sources", Sync>(handlers::get_listen_context_sources,
                                                  state<RealtimeState>("state"), state<ListenContextStore>("store"),
                                                  state<db::ResumeDb>("resume")));
}

}  // namespace kiru::realtime
