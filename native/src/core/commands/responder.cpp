#include "core/commands/invocation.h"

#include <fmt/format.h>

#include "core/commands/dispatch.h"
#include "core/logging/log.h"

namespace kiru::commands {
namespace {
void run_settle(Responder::Settle& settle, Result<Json> result) noexcept {
  try {
    settle(std::move(result));
  } catch (const std::exception& e) {
    log::target(kLogTarget)->error("answering a call failed: {}", e.what());
  } catch (...) {
    log::target(kLogTarget)->error("answering a call failed");
  }
}
}  // namespace

Responder::Responder(Settle settle) : settle_(std::move(settle)) {}
Responder::Responder(Responder&& other) noexcept : settle_(std::move(other.settle_)) { other.settle_ = nullptr; }
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    auto dropped = std::move(settle_);
    settle_ = std::move(other.settle_);
    other.settle_ = nullptr;
    if (dropped) run_settle(dropped, error("call dropped"));
  }
  return *this;
}
Responder::~Responder() {
  if (settle_) run_settle(settle_, error("call ended without an answer"));
}

void Responder::settle(Result<Json> result) {
  if (!settle_) return;
  auto settle = std::move(settle_);
  settle_ = nullptr;
  run_settle(settle, std::move(result));
}
void Responder::resolve(Json value) { settle(Result<Json>(std::move(value))); }
void Responder::reject(std::string message) { settle(Result<Json>(error(std::move(message)))); }

std::string answer_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace kiru::commands
