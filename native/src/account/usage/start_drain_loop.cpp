// The shell's start of the delivery loop, with the app's collaborators.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "account/auth/auth_token_cache.h"
#include "account/auth/session.h"
#include "shell/command_params.h"
#include "core/runtime/runtime.h"
#include "shell/shell.h"
#include "account/usage/usage_cache.h"
#include "account/usage/usage_commands.h"
#include "account/usage/drain_loop.h"

namespace kiru::usage_outbox {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> refresh_usage_display(std::shared_ptr<usage::UsageCache> cache, commands::EventEmitter events,
                                            std::string token) {
  std::optional<std::string> held = std::move(token);
  auto refreshed = co_await usage::refresh_usage(*cache, std::move(events), std::move(held));
  (void)refreshed;  // the display shows what it got; delivery goes on either way
}

}  // namespace

void start_usage_drain_loop(shell::App& app) {
  auto outbox = app.state().get<db::UsageOutbox>();
  auto tokens = app.state().get<auth::AuthTokenCache>();
  if (!outbox || !tokens) return;
  app.state().manage_new<UsageOutboxSignal>();
  auto signal = app.state().get<UsageOutboxSignal>();

  DrainOptions options;
  options.session_lookup = [](std::string token) { return auth::fetch_session_user(std::move(token)); };
  if (auto cache = app.state().get<usage::UsageCache>()) {
    options.refresh_usage = [cache, events = commands::app_emitter(app)](std::string token) {
      return refresh_usage_display(cache, events, std::move(token));
    };
  }
  // A strand of its own: the loop's timers and the signal's cancel never
  // run at the same time on two workers.
  asio::co_spawn(asio::make_strand(app.runtime().io()),
                 usage_drain_loop(std::move(outbox), std::move(signal), std::move(tokens), std::move(options)),
                 asio::detached);
}

}  // namespace kiru::usage_outbox
