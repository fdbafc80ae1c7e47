#pragma once
// Every duration and limit of a listening session, in one place so tests
// can shorten them: a RealtimeOptions in the host's state replaces the
// standard one (read like the account's session options).

#include <chrono>
#include <cstddef>

#include "core/commands/dispatch.h"

namespace kiru::realtime {

struct RealtimeOptions {
  using ms = std::chrono::milliseconds;

  // Transport
  ms heartbeat_period{10'000};        // first tick one period after the start
  ms heartbeat_timeout{20'000};       // an unanswered ping this old (or older) ends the connection
  ms writer_send_limit{10'000};       // writing and flushing one message
  ms close_limit{10'000};             // the peer's answer to our close frame
  std::size_t max_incoming_frame = 16 * 1024 * 1024;  // bytes of one server message

  // Start. The mint and the connection each get a generous limit so a peer
  // that accepts and never answers cannot hold the start lock for good.
  ms mint_limit{60'000};
  ms connect_limit{60'000};
  std::size_t max_mint_reply = 1024 * 1024;  // bytes of the mint's reply body

  // Stopping an audio check: looks at the record this many times, this far apart.
  ms check_stop_poll{20};
  int check_stop_polls = 100;
  // Waiting for a killed helper to exit before the background reaper takes it.
  ms helper_exit_wait{2'000};

  // Captures
  ms capture_idle_wait{500};
  ms capture_no_signal_after{5'000};

  // Answering, read by the end-of-turn task and the answer scheduler.
  ms end_of_turn_period{200};
  ms turn_quiet_time{700};
  ms answer_request_limit{45'000};
  ms scheduler_period{250};
  ms answer_silence_limit{60'000};
  ms response_confirm_wait{15'000};
};

struct RealtimeOptionsParam {
  using value_type = RealtimeOptions;
  Result<RealtimeOptions> read(const commands::Call& call) const {
    if (auto options = call.host.state ? call.host.state->get<RealtimeOptions>() : nullptr) return *options;
    return RealtimeOptions{};
  }
};
constexpr RealtimeOptionsParam realtime_options() { return {}; }

}  // namespace kiru::realtime
