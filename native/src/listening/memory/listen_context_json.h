#pragma once
// The listen context as the UI and the session record exchange it: written
// with all nine keys in field order (absent fields as null), read from any
// subset of them (a null is an absent field, other keys are ignored).

#include <optional>
#include <string>
#include <string_view>

#include "core/commands/arguments.h"
#include "listening/memory/listen_context_store.h"

namespace kiru::commands {

template <>
struct ArgType<realtime::ListenContext> {
  using value_type = realtime::ListenContext;
  static Result<value_type> read(const Json& value) {
    using C = realtime::ListenContext;
    return read_record<C>(value, "struct ListenContext", field("description", &C::description),
                          field("language", &C::language), field("spokenLanguages", &C::spoken_languages),
                          field("mode", &C::mode), field("keywords", &C::keywords),
                          field("responseStyle", &C::response_style), field("vocabularyLevel", &C::vocabulary_level),
                          field("responseLength", &C::response_length), field("screenContext", &C::screen_context));
  }
};

}  // namespace kiru::commands

namespace kiru::realtime {

commands::Json to_json(const ListenContext& context);
// The session record's `context_json` text of an optional context ("null"
// without one).
std::string context_json_text(const std::optional<ListenContext>& context);
// Reads `context_json` back: none for "null" or a text that is not a
// context (the record only ever holds what context_json_text wrote).
std::optional<ListenContext> context_from_json_text(std::string_view text);

// A field present in `incoming` (an empty text or list counts) replaces the
// stored one; an absent one keeps it. Without a stored context the result
// is `incoming` itself.
ListenContext merge_listen_context(const std::optional<ListenContext>& stored, const ListenContext& incoming);

// "interview" and "meeting" bring the documents into the instructions.
bool mode_uses_documents(const std::optional<ListenContext>& context);

}  // namespace kiru::realtime
