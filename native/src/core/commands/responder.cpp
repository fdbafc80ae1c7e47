/*
 * Settles a page call by taking the stored functions out of the Responder, clearing the members
 * and only then calling one of them. An empty settle_ therefore marks a settled call, and a second
 * answer, even one made from inside the settling function, does nothing. Plain values and errors
 * go through settle; written text has its own path, which parses only when no text function was
 * given.
 */
#include "core/commands/invocation.h"

#include <fmt/format.h>

#include "core/commands/dispatch.h"
#include "core/logging/log.h"

namespace kiru::commands {
namespace {
template <class F, class Value>
void run_settle(F& settle, Value value) noexcept {
  // The destructor and the noexcept move assignment end up here, so an escaping exception would
  // terminate the program.
  try {
    settle(std::move(value));
  } catch (const std::exception& e) {
    log::target(kLogTarget)->error("answering a call failed: {}", e.what());
  } catch (...) {
    log::target(kLogTarget)->error("answering a call failed");
  }
}
}  // namespace

Responder::Responder(Settle settle, SettleText settle_text)
    : settle_(std::move(settle)), settle_text_(std::move(settle_text)) {}
Responder::Responder(Responder&& other) noexcept
    : settle_(std::move(other.settle_)), settle_text_(std::move(other.settle_text_)) {
  // A moved-from std::function may still hold a target; without the reset, both objects could
  // answer the same call.
  other.settle_ = nullptr;
  other.settle_text_ = nullptr;
}
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    auto dropped = std::move(settle_);
    settle_ = std::move(other.settle_);
    settle_text_ = std::move(other.settle_text_);
    other.settle_ = nullptr;
    other.settle_text_ = nullptr;
    // Runs last, when this object already holds the new call and the old one can be rejected
    // without touching it.
    if (dropped) run_settle(dropped, Result<Json>(error("call dropped")));
  }
  return *this;
}
Responder::~Responder() {
  if (settle_) run_settle(settle_, Result<Json>(error("call ended without an answer")));
}

void Responder::settle(Result<Json> result) {
  if (!settle_) return;
  auto settle = std::move(settle_);
  settle_ = nullptr;
  settle_text_ = nullptr;
  run_settle(settle, std::move(result));
}
void Responder::resolve_text(AnswerText answer) {
  if (!settle_) return;
  auto settle = std::move(settle_);
  auto settle_text = std::move(settle_text_);
  settle_ = nullptr;
  settle_text_ = nullptr;
  if (settle_text) return run_settle(settle_text, std::move(answer.json));
  Json value = Json::parse(answer.json, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return run_settle(settle, Result<Json>(error("the answer could not be written")));
  run_settle(settle, Result<Json>(std::move(value)));
}

void Responder::resolve(Json value) { settle(Result<Json>(std::move(value))); }
void Responder::reject(std::string message) { settle(Result<Json>(error(std::move(message)))); }

std::string answer_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace kiru::commands
