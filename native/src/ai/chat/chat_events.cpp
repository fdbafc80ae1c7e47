/*
 * Interprets the JSON payloads of two stream formats and turns them into window events. A stream
 * object gets each payload through on_payload, sends text on immediately and remembers usage (and,
 * for chat completions, the finish reason) until finish builds the end event from what was kept.
 * The lookup helpers answer a null pointer for anything absent or of the wrong shape, so an
 * unexpected payload is passed over instead of failing the stream.
 */
#include "ai/chat/chat_events.h"

#include <limits>

namespace kiru::chat {

namespace {

// With exceptions off, malformed text gives a discarded value, which callers must test for before
// using it.
Json parse_payload(std::string_view payload) {
  return Json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
}

// The value at "/choices/0/<member>", or nullptr.
const Json* first_choice(const Json& event) {
  // The answer points into `event`, so it is valid only while that value lives.
  if (!event.is_object()) return nullptr;
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return nullptr;
  return &(*choices)[0];
}

// A null object gives null again, so lookups can be nested without checks between them. A member
// that is present but JSON null still gives a pointer.
const Json* member(const Json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A whole JSON number that fits a signed 64-bit integer.
std::optional<std::int64_t> whole_i64(const Json* value) {
  if (!value) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values: 9223372036854775808
  // must be refused here, not converted to a negative number below. Fractions such as 5.0 are
  // floats and give nullopt.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// A sum can overflow only when both operands have the same sign, so the sign of `b` alone tells
// which limit was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

void emit_text_chat_chunk(const ChatWindow& window, std::string_view text) {
  window.emit(kChunkEvent, Json(text));
}

void emit_text_chat_end(const ChatWindow& window, const Json& payload) {
  window.emit(kEndEvent, payload);
}

Json openai_end_payload(const std::optional<std::string>& model, const Json& usage,
                        const std::optional<std::string>& finish_reason) {
  Json payload = Json::object();
  payload["success"] = true;
  payload["usage"] = usage;
  payload["model"] = model ? Json(*model) : Json(nullptr);
  payload["finishReason"] = finish_reason ? Json(*finish_reason) : Json(nullptr);
  return payload;
}

void finish_openai_stream(const ChatWindow& window, const std::optional<std::string>& model, const Json& usage,
                          const std::optional<std::string>& finish_reason) {
  emit_text_chat_end(window, openai_end_payload(model, usage, finish_reason));
}

void OpenAiStream::on_payload(std::string_view payload) {
  const Json event = parse_payload(payload);
  if (event.is_discarded()) return;
  const Json* choice = first_choice(event);
  // A delta without content, such as one that only names the role, sends nothing.
  if (const Json* content = member(member(choice, "delta"), "content"); content && content->is_string())
    emit_text_chat_chunk(window_, content->get_ref<const std::string&>());
  if (const Json* reason = member(choice, "finish_reason"); reason && reason->is_string())
    finish_reason_ = reason->get<std::string>();
  // Read apart from the choice because the payload with the token counts can have an empty choices
  // list. Skipping null keeps a later payload without counts from erasing them.
  if (const Json* usage = member(&event, "usage"); usage && !usage->is_null()) usage_ = *usage;
}

void OpenAiStream::finish(const std::optional<std::string>& model) const {
  finish_openai_stream(window_, model, usage_, finish_reason_);
}

ClaudeUsage read_claude_usage(const Json& usage) {
  ClaudeUsage out;
  if (!usage.is_object()) return out;
  out.input_tokens = whole_i64(member(&usage, "input_tokens")).value_or(0);
  out.output_tokens = whole_i64(member(&usage, "output_tokens")).value_or(0);
  // A total that was sent is kept even if it differs from the sum; otherwise 12 input and 5 output
  // tokens give 17. Missing counts are already 0 here.
  out.total_tokens = whole_i64(member(&usage, "total_tokens"))
                         .value_or(saturating_add(out.input_tokens, out.output_tokens));
  return out;
}

Json claude_end_payload(const std::optional<ClaudeUsage>& usage, std::string_view model) {
  Json payload = Json::object();
  payload["success"] = true;
  if (usage) {
    Json record = Json::object();
    record["input_tokens"] = usage->input_tokens;
    record["output_tokens"] = usage->output_tokens;
    record["total_tokens"] = usage->total_tokens;
    payload["usage"] = std::move(record);
  } else {
    payload["usage"] = nullptr;
  }
  payload["model"] = model;
  payload["provider"] = kClaudeProvider;
  return payload;
}

void ClaudeStream::on_payload(std::string_view payload) {
  const Json event = parse_payload(payload);
  // Also covers text that failed to parse, since a discarded value is not an object.
  if (!event.is_object()) return;
  const Json* type = member(&event, "type");
  if (!type || !type->is_string()) return;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "text_delta") {
    if (const Json* text = member(&event, "text"); text && text->is_string())
      emit_text_chat_chunk(window_, text->get_ref<const std::string&>());
  } else if (name == "usage") {
    // Each usage event replaces the previous record. One whose usage is not an object gives a
    // record of zeros, while a stream without usage events ends with null.
    if (const Json* usage = member(&event, "usage")) usage_ = read_claude_usage(*usage);
  }
}

void ClaudeStream::finish(std::string_view model) const { emit_text_chat_end(window_, claude_end_payload(usage_, model)); }

}  // namespace kiru::chat
