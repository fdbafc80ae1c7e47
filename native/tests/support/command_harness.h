#pragma once
// Calling commands as the shell does, without the shell: a host with a real
// state registry, an io_context of the test's own, so a test decides when
// async tasks run, and a pool for blocking calls; and a responder that
// records the one answer.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "core/commands/dispatch.h"

namespace kiru::commands::testing {

using Json = kiru::Json;

// "ok <json>", "error <text>" or "unanswered": one string, so a failed
// expectation shows the whole answer.
class Answer {
 public:
  kiru::commands::Responder responder() {
    return kiru::commands::Responder([slot = slot_](Result<Json> r) {
      *slot = r.ok() ? "ok " + r.value().dump() : "error " + r.error();
    });
  }
  bool answered() const { return slot_->has_value(); }
  std::string text() const { return slot_->value_or("unanswered"); }

 private:
  std::shared_ptr<std::optional<std::string>> slot_ = std::make_shared<std::optional<std::string>>();
};

inline std::string ok(const Json& value) { return "ok " + value.dump(); }
inline std::string rejected(const std::string& text) { return "error " + text; }

struct TestHost {
  StateRegistry registry;
  boost::asio::io_context io;
  // The blocking calls' pool. Declared last, so it is joined before the
  // loop and the states its work reaches go.
  boost::asio::thread_pool pool{2};
  Host host() { return Host{&registry, &io, nullptr, pool.get_executor()}; }

  // Through the table as the shell hands a call over, then every task it
  // started run to its end.
  std::string call(const CommandTable& table, std::string name, Json args = Json::object()) {
    Answer answer;
    route(table, host(), kiru::commands::Invocation{std::move(name), std::move(args), "main"}, answer.responder());
    io.restart();
    io.run();
    return answer.text();
  }
};

}  // namespace kiru::commands::testing
