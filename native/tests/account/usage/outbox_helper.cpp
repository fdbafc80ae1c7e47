// A stand-in for the app around the usage outbox, for the tests that kill it
// at random moments (SIGKILL). It opens "usage-outbox.db" in the folder it is
// given, runs the delivery loop against KIRU_API_URL_DEV with the token "tok"
// and short durations, prints "ready", and then:
//
//   usage_outbox_helper raise <folder> <seed>   registers r0..r19 and raises
//       their totals forever, printing "<reservation> <total>" (flushed) for
//       every raise that answered success
//   usage_outbox_helper drain <folder>          only delivers
//
// It never ends by itself.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "account/auth/auth_token_cache.h"
#include "account/auth/session.h"
#include "net/api_base.h"
#include "account/usage/usage_outbox_db.h"
#include "core/logging/log.h"
#include "account/usage/drain_loop.h"
#include "account/usage/usage_outbox.h"

namespace {

using namespace kiru;
using namespace kiru::usage_outbox;
using namespace std::chrono_literals;

constexpr int kReservations = 20;

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}

std::map<std::string, std::int64_t> stored_totals(db::UsageOutbox& outbox) {
  std::map<std::string, std::int64_t> totals;
  (void)outbox.with([&](db::sqlite::Connection& c) -> Result<void> {
    auto s = c.prepare("SELECT reservation, total FROM listen_usage_outbox");
    if (!s) return Error{s.error()};
    while (*s->step()) totals[s->column_text(0)] = s->column_int64(1);
    return {};
  });
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: usage_outbox_helper raise|drain <folder> [seed]");
  const std::string mode = argv[1];
  log::Options quiet;
  quiet.to_stdout = false;  // stdout carries the answered raises
  log::init(quiet);

  auto opened = db::open_usage_outbox(argv[2]);
  if (!opened) return fail(opened.error());
  std::shared_ptr<db::UsageOutbox> outbox = *opened;
  auto signal = std::make_shared<UsageOutboxSignal>();
  auto tokens = std::make_shared<auth::AuthTokenCache>();
  tokens->set_cached_session_token("tok");
  const std::string origin = backend::api_base_url();

  if (mode == "raise") {
    for (int i = 0; i < kReservations; ++i)
      if (auto r = register_usage_reservation(*outbox, origin, "u1", "r" + std::to_string(i)); !r)
        return fail(r.error());
  }

  DrainOptions options;
  options.round_wait = 5ms;
  options.deferral_wait = 5ms;
  options.report_limit = 2s;
  options.backoff_base_seconds = 0;  // every refused row is due again at once
  options.retry_after_floor_seconds = 0;
  options.session_lookup = [](std::string token) { return auth::fetch_session_user(std::move(token)); };
  boost::asio::io_context io;
  boost::asio::co_spawn(io, usage_drain_loop(outbox, signal, tokens, std::move(options)), boost::asio::detached);
  std::thread runner([&io] { io.run(); });
  runner.detach();

  std::printf("ready\n");
  std::fflush(stdout);
  if (mode != "raise") {
    for (;;) std::this_thread::sleep_for(1h);
  }

  std::mt19937_64 random(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  auto totals = stored_totals(*outbox);
  for (;;) {
    const std::string id = "r" + std::to_string(random() % kReservations);
    std::int64_t& total = totals[id];
    // Now and then a smaller total, as a late usage report would give.
    const std::int64_t next = random() % 8 == 0 ? total / 2 : total + 1 + static_cast<std::int64_t>(random() % 50);
    if (auto raised = raise_usage_total(*outbox, *signal, origin, id, static_cast<std::uint64_t>(next)); !raised)
      return fail(raised.error());
    total = std::max(total, next);
    std::printf("%s %lld\n", id.c_str(), static_cast<long long>(next));
    std::fflush(stdout);
    // Usage arrives per response, not in a tight loop: leave the lock to the delivery now and then.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
  }
}
