#pragma once
// One call from a page as the shell hands it to the dispatcher, and the
// object that answers it. The shell produces both; the dispatcher and the
// command handlers consume them, so they belong to neither.

#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kiru::commands {

// The command name exactly as sent, its JSON arguments and the label of the
// calling window.
struct Invocation {
  std::string command;
  Json args = Json::object();
  std::string window_label;
};

// An answer already written as JSON text (core/encoding/json_text.h), for
// lists too large to build as a document first: compact, valid UTF-8.
struct AnswerText {
  std::string json;
};

// Settles one page call exactly once, from any thread; a responder dropped
// unsettled rejects the call so the page never waits forever. An exception
// from the settling function is logged and goes no further.
//
// A written answer goes to `settle_text` as it is; a responder without one
// (a host that wants values) receives it parsed back into a value.
class Responder {
 public:
  using Settle = std::function<void(Result<Json>)>;
  using SettleText = std::function<void(std::string)>;
  explicit Responder(Settle settle, SettleText settle_text = nullptr);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Json value);
  void reject(std::string error);
  void settle(Result<Json> result);
  void resolve_text(AnswerText answer);
  bool settled() const { return !settle_; }

 private:
  Settle settle_;
  SettleText settle_text_;
};

// The JSON text of an answer or of an event, compact, each invalid UTF-8
// sequence in its strings replaced by U+FFFD: a stored byte never makes an
// answer unwritable.
std::string answer_text(const Json& value);

// "Command {} not found", with the name exactly as sent.
std::string command_not_found(std::string_view command);

}  // namespace kiru::commands
