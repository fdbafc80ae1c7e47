/*
 * Converts listen contexts between struct, JSON and text, and merges a partial context into a
 * stored one. The text form goes through the same writer as the command replies and comes back
 * through the header's reader, so the key names in both must match. A new field has to be added to
 * the writer, the reader and the merge, or it is lost on one of these paths.
 */
#include "listening/memory/listen_context_json.h"

namespace kiru::realtime {
namespace {

template <class T>
commands::Json optional_json(const std::optional<T>& value) {
  return value ? commands::Json(*value) : commands::Json(nullptr);
}

template <class T>
void take_present(std::optional<T>& stored, const std::optional<T>& incoming) {
  // With "fr" stored, an incoming "" replaces it, while an absent value leaves "fr". No input can
  // make a stored field absent again.
  if (incoming) stored = incoming;
}

}  // namespace

commands::Json to_json(const ListenContext& c) {
  commands::Json out = commands::Json::object();
  out["description"] = optional_json(c.description);
  out["language"] = optional_json(c.language);
  out["spokenLanguages"] = optional_json(c.spoken_languages);
  out["mode"] = optional_json(c.mode);
  out["keywords"] = optional_json(c.keywords);
  out["responseStyle"] = optional_json(c.response_style);
  out["vocabularyLevel"] = optional_json(c.vocabulary_level);
  out["responseLength"] = optional_json(c.response_length);
  out["screenContext"] = optional_json(c.screen_context);
  return out;
}

std::string context_json_text(const std::optional<ListenContext>& context) {
  return context ? to_json(*context).dump() : std::string("null");
}

std::optional<ListenContext> context_from_json_text(std::string_view text) {
  // Exceptions are switched off: malformed or empty text gives a discarded value, which the next
  // line turns into no context.
  auto parsed = commands::Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || parsed.is_null()) return std::nullopt;
  auto read = commands::ArgType<ListenContext>::read(parsed);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

ListenContext merge_listen_context(const std::optional<ListenContext>& stored, const ListenContext& incoming) {
  if (!stored) return incoming;
  ListenContext merged = *stored;
  take_present(merged.description, incoming.description);
  take_present(merged.language, incoming.language);
  take_present(merged.spoken_languages, incoming.spoken_languages);
  take_present(merged.mode, incoming.mode);
  take_present(merged.keywords, incoming.keywords);
  take_present(merged.response_style, incoming.response_style);
  take_present(merged.vocabulary_level, incoming.vocabulary_level);
  take_present(merged.response_length, incoming.response_length);
  take_present(merged.screen_context, incoming.screen_context);
  return merged;
}

bool mode_uses_documents(const std::optional<ListenContext>& context) {
  // The match is exact and case-sensitive; a missing context or mode gives false before anything
  // is dereferenced.
  return context && context->mode && (*context->mode == "interview" || *context->mode == "meeting");
}

}  // namespace kiru::realtime
