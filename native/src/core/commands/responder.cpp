#include "core/commands/invocation.h"

#include <fmt/format.h>

namespace kiru::commands {

Responder::Responder(Settle settle) : settle_(std::move(settle)) {}
Responder::Responder(Responder&& other) noexcept : settle_(std::move(other.settle_)) { other.settle_ = nullptr; }
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (settle_) settle_(error("call dropped"));
    settle_ = std::move(other.settle_);
    other.settle_ = nullptr;
  }
  return *this;
}
Responder::~Responder() {
  if (settle_) settle_(error("call ended without an answer"));
}

void Responder::settle(Result<Json> result) {
  if (!settle_) return;
  auto settle = std::move(settle_);
  settle_ = nullptr;
  settle(std::move(result));
}
void Responder::resolve(Json value) { settle(Result<Json>(std::move(value))); }
void Responder::reject(std::string message) { settle(Result<Json>(error(std::move(message)))); }

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace kiru::commands
