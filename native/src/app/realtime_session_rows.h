#pragma once
// The listening session's start, stop, pause and resume rows. They live with
// the app because the session needs the account's calls (the signed-in
// user, the usage outbox), which only the app may join to listening.

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/commands/dispatch.h"
#include "listening/memory/listen_context_json.h"
#include "listening/session/realtime_session.h"
#include "shell/command_params.h"

namespace kiru::app {

// The account's calls as the session awaits them; the blocking outbox
// writes run on `blocking`.
realtime::SessionAccount session_account(StateRegistry* registry, boost::asio::any_io_executor blocking);

boost::asio::awaitable<Result<void>> start_realtime_session(realtime::SessionHost host, boost::asio::any_io_executor blocking,
                                                            std::string token, std::optional<realtime::ListenContext> context,
                                                            std::optional<std::string> audio_source);
boost::asio::awaitable<Result<void>> stop_realtime_session(realtime::SessionHost host, boost::asio::any_io_executor blocking);

constexpr auto realtime_session_commands() {
  using commands::app_events;
  using commands::arg;
  using commands::blocking_pool;
  using commands::command;
  using commands::state;
  using enum commands::Mode;
  return commands::rows(
      command<"start_realtime_session", Async>(start_realtime_session, realtime::session_host(), blocking_pool(),
                                               arg<std::string>("token"), arg<std::optional<realtime::ListenContext>>("context"),
                                               arg<std::optional<std::string>>("audioSource")),
      command<"stop_realtime_session", Async>(stop_realtime_session, realtime::session_host(), blocking_pool()),
      command<"pause_realtime_session", Sync>(realtime::pause_realtime_session, state<realtime::RealtimeState>("state"),
                                              app_events()),
      command<"resume_realtime_session", Sync>(realtime::resume_realtime_session, state<realtime::RealtimeState>("state")));
}

}  // namespace kiru::app
