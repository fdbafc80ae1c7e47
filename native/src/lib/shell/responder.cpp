/*
 * Sees that a call gets one answer: the callback travels with the responder, and one that is
 * overwritten or destroyed while still holding it answers with an error. Also ends the process on
 * a fatal message.
 */
#include <cstdio>
#include <cstdlib>

#include "lib/logging/log.h"
#include "lib/shell/shell.h"

namespace kiru::shell {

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
  // Emptied before the call, so a second or nested settle finds nothing to run.
  auto settle = std::move(settle_);
  settle_ = nullptr;
  settle(std::move(result));
}
void Responder::resolve(Json value) { settle(Result<Json>(std::move(value))); }
void Responder::reject(std::string message) { settle(Result<Json>(error(std::move(message)))); }

void fatal(std::string_view message) {
  // _Exit runs no destructors or exit handlers, so buffered output is flushed by hand.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace kiru::shell
